// The Qt host's own windows, closed from inside their modal loop by a
// zero-delay timer, so they are checked as they show without blocking.
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/uihost.h"
#include "png/picture/pngimage.h"

namespace {

namespace fs = std::filesystem;

// Runs check on the modal window of type Window once it is up.
template <class Window>
void WhenShown(std::function<void(Window&)> check)
{
    // The timer can fire only once an event loop runs, so WhenShown has to come before the call
    // that blocks in the modal loop. check is copied into the timer's function because WhenShown
    // has returned by then.
    QTimer::singleShot(0, [check] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<Window*>(top); window != nullptr && window->isVisible()) {
                check(*window);
                return;
            }
        }
        ADD_FAILURE() << "no such window is shown";
    });
}

TEST(QtHost, TheErrorBoxHasTheStopIconOneOkButtonAndTheCaption)
{
    TQtUiHost host;
    // Set inside the check, so that the test fails if the check never ran. Capturing locals by
    // reference works because ShowMessageBox does not return until the box is closed.
    bool seen = false;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        seen = true;
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.windowTitle(), QString("QR code generator"));
        EXPECT_EQ(box.text(), QString::fromUtf8("Cannot assign a TPicture to a TPNGObject."));
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        box.accept();
    });
    host.ShowMessageBox("QR code generator", "Cannot assign a TPicture to a TPNGObject.", TMessageIcon::Stop);
    EXPECT_TRUE(seen);
}

TEST(QtHost, ThePlainMessageDialogHasNoIcon)
{
    TQtUiHost host;
    bool seen = false;
    WhenShown<QMessageBox>([&](QMessageBox& box) {
        seen = true;
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        // Cyrillic text shows that the host takes the string as UTF-8.
        EXPECT_EQ(box.text(), QString::fromUtf8("Принтирането завърши!"));
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        box.accept();
    });
    host.ShowMessageBox("QR code generator", "Принтирането завърши!", TMessageIcon::None);
    EXPECT_TRUE(seen);
}

// The preview pane beside the file list.
TImage* PreviewOf(QFileDialog& dialog)
{
    // Looked up by object name, then cast; null if there is no such child or it is not a TImage.
    return dynamic_cast<TImage*>(dialog.findChild<QWidget*>(QStringLiteral("picturePreview")));
}

class SaveDialogTest : public ::testing::Test {
protected:
    SaveDialogTest()
    {
        folder = fs::temp_directory_path() / ("save_dialog_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        dialog.FileName = (folder / "QR3.png").string();
        dialog.Filter = "PNG Image (*.png)|*.png";
        // Past the only filter, which has to be selected all the same.
        dialog.FilterIndex = 2;
        dialog.Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
        dialog.OptionsEx = ofExNoPlacesBar;
        dialog.Title = "qr";
    }
    ~SaveDialogTest() override { fs::remove_all(folder); }

    fs::path folder;
    TSavePictureDialog dialog;
    TQtUiHost host;
};

TEST_F(SaveDialogTest, ShowsTitleFilterProposedNameAndAPreviewAndAsksBeforeReplacing)
{
    WhenShown<QFileDialog>([](QFileDialog& shown) {
        EXPECT_EQ(shown.windowTitle(), QString("qr"));
        EXPECT_EQ(shown.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(shown.nameFilters(), QStringList{"PNG Image (*.png)"});
        EXPECT_EQ(shown.selectedNameFilter(), QString("PNG Image (*.png)"));
        // Without a default suffix Qt adds no extension to a typed name.
        EXPECT_EQ(shown.defaultSuffix(), QString());
        EXPECT_FALSE(shown.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(shown.isSizeGripEnabled());
        auto* name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QString("QR3.png"));
        // The sidebar is checked only if the dialog has one; isHidden tells that it was hidden
        // itself, whatever its parents show.
        if (auto* places = shown.findChild<QWidget*>(QStringLiteral("sidebar"))) {
            EXPECT_TRUE(places->isHidden());
        }
        EXPECT_NE(PreviewOf(shown), nullptr);
        shown.reject();
    });
    EXPECT_FALSE(host.ExecuteSaveDialog(dialog));
    // A cancelled dialog has to leave the proposed name alone.
    EXPECT_EQ(dialog.FileName, (folder / "QR3.png").string());
}

TEST_F(SaveDialogTest, ANameTypedWithoutExtensionComesBackAsTyped)
{
    WhenShown<QFileDialog>([](QFileDialog& shown) {
        shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("qrcode"));
        // accept is protected in QFileDialog, so it is called by name through the meta-object. No
        // file qrcode exists in the fresh folder, so no question about replacing holds up the
        // test.
        QMetaObject::invokeMethod(&shown, "accept");
    });
    EXPECT_TRUE(host.ExecuteSaveDialog(dialog));
    EXPECT_EQ(dialog.FileName, (folder / "qrcode").string());
}

TEST_F(SaveDialogTest, ThePreviewShowsThePictureOfTheFileSelected)
{
    const std::string existing = (folder / "earlier.png").string();
    TPNGObject picture;
    // Unequal sides, so that swapped width and height would show.
    picture.CreateBlank(0, 8, 30, 20);
    picture.SaveToFile(existing);
    WhenShown<QFileDialog>([&](QFileDialog& shown) {
        TImage* preview = PreviewOf(shown);
        if (preview == nullptr) {
            ADD_FAILURE() << "no preview";
            // Returning without closing the dialog would leave the modal loop running.
            shown.reject();
            return;
        }
        // Emitted by hand in place of a user's click. The preview is read on the next line, so the
        // host has to load the picture while the signal is being handled.
        emit shown.currentChanged(QString::fromStdString(existing));
        EXPECT_EQ(preview->Picture()->Width(), 30);
        EXPECT_EQ(preview->Picture()->Height(), 20);
        // A file the picture classes cannot read leaves the pane empty.
        emit shown.currentChanged(QString::fromStdString((folder / "no picture.txt").string()));
        // The test writes no such file, so there is nothing to load, and the 30 by 20 picture
        // shown before has to be gone.
        EXPECT_EQ(preview->Picture()->Graphic(), nullptr);
        shown.reject();
    });
    host.ExecuteSaveDialog(dialog);
}

}  // namespace
