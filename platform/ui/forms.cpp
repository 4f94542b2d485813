/*
 * Implements the top-level windows and the application object that owns them, runs the event loop
 * and shows errors. The order of use is to construct TApplication, call Initialize so that Qt
 * exists, add forms, then call Run. Event handlers run through CallEventHandler, which hands
 * exceptions to the application that the global pointer names, and from there they reach the user
 * as a message box. The last active form is shared by all forms.
 */
#include "platform/ui/forms.h"

#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTranslator>

#include "platform/ui/uihost.h"

TApplication* Application = nullptr;

namespace {

// The form that was active last; forms only, so message boxes, dialogs and
// other programs in between leave it as it was.
TForm* activeForm = nullptr;

}  // namespace

// --- TForm ---------------------------------------------------------------------

TForm::TForm() : QWidget(nullptr), TControl(static_cast<QWidget&>(*this))
{
    // Makes Qt fill the window with the palette colour that SetColor changes.
    setAutoFillBackground(true);
}

TForm::~TForm()
{
    // Otherwise the pointer would dangle, and a later form at the same address would pass for the
    // active one.
    if (activeForm == this) activeForm = nullptr;
}

std::string TForm::Caption() const
{
    return windowTitle().toStdString();
}

void TForm::SetCaption(const std::string& caption)
{
    const QString text = QString::fromStdString(caption);
    if (text != windowTitle()) setWindowTitle(text);
}

void TForm::SetClientSize(int width, int height)
{
    // A dialog's minimum and maximum equal its size, so a plain resize would be held to the old
    // one; setFixedSize moves the limits too.
    if (borderStyle_ == TFormBorderStyle::bsDialog) {
        setFixedSize(width, height);
    } else {
        resize(width, height);
    }
}

// Changing window flags makes Qt hide a window that is showing, so the style belongs before the
// first show.
void TForm::SetBorderStyle(TFormBorderStyle style)
{
    borderStyle_ = style;
    if (style == TFormBorderStyle::bsDialog) {
        setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
    } else {
        setWindowFlags(Qt::Window);
        // Lifts the limits that an earlier dialog style may have set.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::SetColor(TColor color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ToQColor(color));
    setPalette(colors);
}

void TForm::SetIcon(const QByteArray& pictureBytes)
{
    QPixmap icon;
    // Bytes that Qt cannot decode as a picture leave the present icon in place.
    if (icon.loadFromData(pictureBytes)) setWindowIcon(QIcon(icon));
}

void TForm::SetTabOrder(const std::vector<QWidget*>& controls)
{
    // Links neighbours pairwise: A, B, C gives A to B, then B to C. Fewer than two controls change
    // nothing.
    for (std::size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
}

int TForm::PixelsPerInch() const
{
    HDC screen = CreateCompatibleDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    DeleteDC(screen);
    return dpi;
}

bool TForm::event(QEvent* event)
{
    // Coming back from a message box finds the same form recorded, so OnActivate does not run
    // again. The form is recorded before the handler runs, so a box opened by the handler does not
    // set it off a second time.
    if (event->type() == QEvent::WindowActivate && activeForm != this) {
        activeForm = this;
        CallEventHandler([this] {
            if (OnActivate) OnActivate(this);
        });
    }
    return QWidget::event(event);
}

void TForm::showEvent(QShowEvent* event)
{
    // Position and focus are set on the first show alone; a form hidden and shown again stays
    // where the user moved it.
    if (!shownBefore_) {
        shownBefore_ = true;
        if (position_ == TPosition::poScreenCenter) {
            if (const QScreen* where = screen()) {
                const QRect area = where->availableGeometry();
                // An 800 x 600 form in a 1920 x 1040 area at 0, 0 goes to 560, 220. Adding the
                // area's origin matters on a second screen or beside a taskbar at the left or top.
                move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
            }
        }
        if (activeControl_ != nullptr) activeControl_->setFocus(Qt::OtherFocusReason);
    }
    QWidget::showEvent(event);
}

// --- TApplication --------------------------------------------------------------

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv)
{
    Application = this;
}

TApplication::~TApplication()
{
    // Forms are widgets and have to be destroyed while the QApplication still exists.
    forms_.clear();
    qtApplication_.reset();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize()
{
    // An instance made elsewhere is used as it is and stays with its owner, since qtApplication_
    // is then left empty.
    if (QApplication::instance() == nullptr) qtApplication_ = std::make_unique<QApplication>(argc_, argv_);
    // The window's own texts are fixed; the toolkit's follow the user.
    InstallToolkitTranslations(QLocale::system());
    // Printing scales by the screen's resolution, so the graphics layer's
    // screen has to report the one Qt lays the window out for.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        SetScreenResolution(static_cast<int>(std::lround(screen->logicalDotsPerInchX())),
                            static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
    }
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    // The first form added becomes the main form, the one that Run shows.
    if (mainForm_ == nullptr) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_ == nullptr) return;
    mainForm_->show();
    QApplication::exec();
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        // Throwing the stored exception again is how its type is recovered, so that a standard
        // exception can show its own text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("An unexpected error occurred");
    }
}

void TApplication::ShowException(const std::string& message)
{
    UiHost().ShowMessageBox(title_, ErrorBoxText(message), TMessageIcon::Stop);
}

// --- free functions ------------------------------------------------------------

void ShowMessage(const std::string& text)
{
    // The title is empty as long as there is no application object.
    UiHost().ShowMessageBox(Application != nullptr ? Application->Title() : std::string(), text, TMessageIcon::None);
}

std::string ErrorBoxText(const std::string& message)
{
    // "File not found" becomes "File not found."; an empty message stays empty.
    if (message.empty() || message.back() == '.') return message;
    return message + '.';
}

QTranslator* InstallToolkitTranslations(const QLocale& locale)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return nullptr;
    // Held by the unique_ptr until installed, so a failed load frees it. After release the
    // application, its Qt parent, deletes it.
    auto translator = std::make_unique<QTranslator>(application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return nullptr;
    }
    QCoreApplication::installTranslator(translator.get());
    return translator.release();
}

void CallEventHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        // An exception must not unwind through Qt's event dispatch.
        if (Application != nullptr) {
            Application->HandleException(std::current_exception());
        } else {
            std::fputs("error in an event handler before the application was made\n", stderr);
        }
    }
}
