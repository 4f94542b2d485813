#include "platform/ui/busy.h"

#include <exception>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

namespace {

// Drops user input on its way to any object while it is installed.
class TInputBlocker : public QObject {
protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // A window closed now would end the program under the waiting
            // handler's feet.
            if (auto* widget = qobject_cast<QWidget*>(target); widget != nullptr && widget->isWindow()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

}  // namespace

void RunWhileRepainting(const std::function<void()>& work)
{
    if (QApplication::instance() == nullptr) {
        work();
        return;
    }
    TBusyCursor busy;
    TInputBlocker blocker;
    QApplication::instance()->installEventFilter(&blocker);

    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Delivered by the loop below, even when it has not started yet.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Ends when the work is done, or early when the whole application is
    // told to quit; then the work is simply waited for.
    loop.exec();
    worker.join();
    // The quit posted to the loop may still be queued; it must not reach a
    // loop that is gone.
    QCoreApplication::removePostedEvents(&loop);
    QApplication::instance()->removeEventFilter(&blocker);
    if (failure) std::rethrow_exception(failure);
}

TBusyCursor::TBusyCursor()
{
    if (QApplication::instance() != nullptr) QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    if (QApplication::instance() != nullptr) QApplication::restoreOverrideCursor();
}
