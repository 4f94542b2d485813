/*
 * Exercises message boxes, form activation, icons, frames and toolkit translations. Tests that
 * expect a box create a recording host first, let the code run, and then read the caption, text
 * and icon of what was shown from the host's list. Window activation is simulated by sending the
 * event straight to a widget, so it does not depend on a window manager. The translation test
 * takes down the translator it installed.
 */
#include <stdexcept>

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QEvent>
#include <QLocale>
#include <QTranslator>
#include <gtest/gtest.h>

#include "platform/ui/forms.h"
#include "ui/recording_host.h"

namespace {

TEST(ErrorBox, AddsAFullStopWhereTheTextLacksOne)
{
    // Only a full stop counts as an ending, so "Done!" gains one, while empty text stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"Cannot assign a TPicture to a TPNGObject", "Cannot assign a TPicture to a TPNGObject."},
        {"Stream read error.", "Stream read error."},
        {"Done!", "Done!."},
        {"", ""},
        {"Няма файл", "Няма файл."},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorBoxText(message), shown) << message;
}

TEST(ErrorBox, ShowsAnErrorLeavingAHandlerWithStopIconAndTitle)
{
    TRecordingUiHost host;
    // Neither error may leave CallEventHandler, whether it is one of the framework's classes or a
    // plain standard exception. The second text already ends in a full stop and must not get
    // another.
    CallEventHandler([] { throw EConvertError("Cannot assign a TPicture to a TPNGObject"); });
    CallEventHandler([] { throw std::runtime_error("plain error."); });
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "QR code generator");
    EXPECT_EQ(host.boxes[0].text, "Cannot assign a TPicture to a TPNGObject.");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::Stop);
    EXPECT_EQ(host.boxes[1].text, "plain error.");
}

TEST(ErrorBox, AHandlerThatRaisesNothingShowsNothing)
{
    TRecordingUiHost host;
    // The flag tells a handler that ran quietly from one that was never called.
    bool ran = false;
    CallEventHandler([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(host.boxes.empty());
}

TEST(MessageDialog, HasTheTitleAsCaptionAndNoIcon)
{
    TRecordingUiHost host;
    ShowMessage("Принтирането завърши!");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "QR code generator");
    EXPECT_EQ(host.boxes[0].text, "Принтирането завърши!");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::None);
}

// Delivers the activation at once, so any handler has run when this returns. sendEvent does not
// take ownership, which is why the event can live on the stack.
void Activate(QWidget& window)
{
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
}

TEST(Form, ActivatesOnlyWhenItBecomesTheActiveForm)
{
    TRecordingUiHost host;
    TForm first;
    TForm second;
    int firstActivations = 0;
    int secondActivations = 0;
    first.OnActivate = [&](TObject* sender) {
        EXPECT_EQ(sender, &first);
        ++firstActivations;
    };
    second.OnActivate = [&](TObject*) { ++secondActivations; };

    Activate(first);
    EXPECT_EQ(firstActivations, 1);
    // Back from a message box, a dialog or another program: the same form.
    QWidget box;
    // A plain widget is not a form, so its activation does not change which form counts as the
    // active one, and the two that follow for the first form go unreported.
    Activate(box);
    Activate(first);
    Activate(first);
    EXPECT_EQ(firstActivations, 1);
    // Another form in between makes the next activation a new one.
    Activate(second);
    Activate(first);
    EXPECT_EQ(secondActivations, 1);
    EXPECT_EQ(firstActivations, 2);
}

TEST(Form, TakesItsIconFromPictureBytesAndKeepsItForBytesThatAreNone)
{
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The icon is given as encoded bytes, so the picture is written as PNG into memory; the buffer
    // must be open for writing before the save.
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    TForm form;
    form.SetIcon(png);
    EXPECT_EQ(form.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    // Bytes that do not decode must leave the 32 by 32 icon alone rather than clear it.
    form.SetIcon(QByteArray("no picture"));
    EXPECT_EQ(form.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

TEST(Form, CloseHidesTheShownForm)
{
    TForm form;
    form.show();
    ASSERT_TRUE(form.isVisible());
    form.Close();
    EXPECT_FALSE(form.isVisible());
}

TEST(Form, AnErrorInOnActivateGoesToTheErrorBox)
{
    TRecordingUiHost host;
    TForm form;
    // Qt does not support exceptions escaping from event handlers, so the form has to turn this
    // one into a box before sendEvent returns.
    form.OnActivate = [](TObject*) { throw EFOpenError("Cannot open file \"/x\". No such file or directory"); };
    Activate(form);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Cannot open file \"/x\". No such file or directory.");
}

TEST(Form, DialogFrameHasAFixedClientSizeAndNoMinimiseOrMaximiseBox)
{
    TForm form;
    form.SetBorderStyle(TFormBorderStyle::bsDialog);
    form.SetClientSize(671, 359);
    EXPECT_EQ(form.size(), QSize(671, 359));
    // Equal minimum and maximum sizes are what stop the user from resizing the frame.
    EXPECT_EQ(form.minimumSize(), QSize(671, 359));
    EXPECT_EQ(form.maximumSize(), QSize(671, 359));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST(Form, PixelsPerInchIsTheScreenResolution)
{
    TForm form;
    // Set after the form exists, and then changed again, so the form must look the value up at
    // each call instead of keeping the one from its creation.
    SetScreenResolution(120, 120);
    EXPECT_EQ(form.PixelsPerInch(), 120);
    SetScreenResolution(96, 96);
    EXPECT_EQ(form.PixelsPerInch(), 96);
}

TEST(ToolkitTexts, FollowTheLocale)
{
    // Bulgarian, as the window is: the dialog buttons say so too.
    QTranslator* bulgarian = InstallToolkitTranslations(QLocale(QLocale::Bulgarian, QLocale::Bulgaria));
    // Null means no translation files were found, which is a matter of the machine and not a
    // failure.
    if (bulgarian == nullptr) GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отказ");
    // The application refers to the translator, so it is removed before it is deleted. Later tests
    // would otherwise see Bulgarian texts; the final check shows the lookup falling back to the
    // source text.
    QCoreApplication::removeTranslator(bulgarian);
    delete bulgarian;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
}

}  // namespace
