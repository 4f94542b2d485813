// Work off the GUI thread while the window keeps painting and user input is
// dropped.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/ui/busy.h"
#include "support/paint_counter.h"

namespace {

// Work that lasts until the test lets it end, so nothing depends on timing.
class HeldWork {
public:
    void Release() { released_ = true; }
    void operator()() const
    {
        while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    // Atomic because the GUI thread sets it in Release while the worker thread polls it.
    std::atomic<bool> released_ = false;
};

TEST(RunWhileRepainting, RunsTheWorkOnAnotherThreadAndRethrowsWhatItThrew)
{
    std::thread::id worker;
    // A default thread id belongs to no running thread, so the first check below proves the work
    // ran and the second that it ran elsewhere. Reading the id without a lock relies on the call
    // returning only after the work has ended.
    RunWhileRepainting([&] { worker = std::this_thread::get_id(); });
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());

    // The error has to cross from the worker to the caller, and the wait cursor must be gone on
    // this path too.
    EXPECT_THROW(RunWhileRepainting([] { throw std::runtime_error("no answer"); }), std::runtime_error);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(RunWhileRepainting, PaintsAndRunsTimersButDropsClicksKeysAndClosing)
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Clear"), &window);
    button->setGeometry(10, 10, 80, 30);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 50, 80, 30);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    QApplication::processEvents();
    PaintCounter counter;
    // Installed after the first events are processed, so painting done by then is not counted.
    window.installEventFilter(&counter);

    HeldWork work;
    int repaintsAsked = 0;
    Qt::CursorShape cursorSeen = Qt::ArrowCursor;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        window.update();
        // Equality, not "at least", sends the input once. It arrives while the work is still held,
        // since release needs six timeouts.
        if (++repaintsAsked == 3) {
            if (const QCursor* cursor = QApplication::overrideCursor()) cursorSeen = cursor->shape();
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClicks(edit, QStringLiteral("typed"));
            window.close();
        }
        // Some painting is seen before the work may end.
        if (repaintsAsked >= 6 && counter.paints >= 3) work.Release();
    });
    // The timeouts arrive on the GUI thread, so the work is released only if the call below keeps
    // handling events; otherwise it would never return.
    repaint.start(10);
    // The lambda refers to the work because its atomic member makes it impossible to copy.
    RunWhileRepainting([&] { work(); });
    repaint.stop();

    EXPECT_GE(counter.paints, 3);
    EXPECT_EQ(cursorSeen, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_TRUE(window.isVisible());

    // Afterwards input reaches the window again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("typed"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));
    // The counter is declared after the window and destroyed before it, so the filter comes off
    // while both exist.
    window.removeEventFilter(&counter);
}

TEST(BusyCursor, ShowsWhileItLives)
{
    {
        // The inner block ends the cursor's life before the check that it was taken away.
        TBusyCursor busy;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
