// Save and Print: from typed text to a PNG file and a printed page.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>


#include <QPrinter>

#include "support/loopback_server.h"
#include "processes.h"
#include "window_fixture.h"

namespace {

// The tests type a text and click Generate, Save or Print on a TfrmMain, while host takes the
// place of the user at the dialogs: it answers through callbacks and records the dialogs, proposed
// names and message boxes that the tests then check. With no answer installed a dialog counts as
// cancelled. A test that generates a code calls StartService first; one that only needs the
// placeholder picture does not.
class SavePrintTest : public WindowTest {
protected:
    // The window's own chart service, started at the first Generate.
    void StartService() { ::unsetenv(ChartServiceUrlVariable); }

    // Nothing waits after the click: the callers check the picture, the count or the boxes as soon
    // as this returns.
    void Generate(const std::string& text)
    {
        Type(text);
        Window().btnGenerate->click();
    }

    // The save dialog answers with this path.
    void ChooseFile(const std::string& path)
    {
        // The path is captured by value because the callback runs at a later Save click, when the
        // caller's string may be gone. The answer stays installed for later saves until another
        // ChooseFile replaces it.
        host.answerSaveDialog = [path](TSavePictureDialog& dialog) {
            dialog.FileName = path;
            return true;
        };
    }

    // The print dialog chooses a PDF printer at the resolution given.
    void ChoosePdfPrinter(const std::string& path, int dpi)
    {
        // The printer is set up only when the dialog is shown, just as a user's choice would do
        // it. The resolution matters as much as the file: the window derives its print scale from
        // it.
        host.answerPrintDialog = [path, dpi](TPrintDialog&, TPrinter& printer) {
            QPrinter& qt = printer.QtPrinter();
            qt.setOutputFormat(QPrinter::PdfFormat);
            qt.setOutputFileName(QString::fromStdString(path));
            qt.setResolution(dpi);
            return true;
        };
    }
};

TEST_F(SavePrintTest, TypedTextWithCyrillicLineBreakAmpersandAndEqualsSurvivesToTheFile)
{
    StartService();
    // The request body is a list of fields joined by "&", with the text last in chl. Sent
    // unescaped, this text would end at "a=1" and "b=2" would become a field of its own.
    const std::string text = "Здравей, свят!\r\nhttps://example.org/?a=1&b=2";
    Generate(text);
    ASSERT_EQ(Window().GeneratedCount, 1);
    const std::string path = (folder / "chosen.png").string();
    ChooseFile(path);
    Window().btnSaveClick(Window().btnSave);

    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadQrCode(path), text);
    EXPECT_EQ(RunCommand({"pngcheck", "-q", path}).status, 0);
    // Loading the file back shows that the picture is saved at the size shown, not rescaled.
    TPNGObject saved;
    saved.LoadFromFile(path);
    EXPECT_EQ(saved.Width(), Window().imgQR->Picture()->Width());
    EXPECT_EQ(saved.Height(), Window().imgQR->Picture()->Height());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SavePrintTest, TheSaveDialogIsSetUpAsTheWindowStoresIt)
{
    StartService();
    Generate("abc");
    Window().btnSave->click();
    ASSERT_EQ(host.savedDialogs.size(), 1u);
    // The host records the dialog even though no answer is installed and the save is cancelled, so
    // no file is needed here.
    const TSavePictureDialog& dialog = host.savedDialogs[0];
    EXPECT_EQ(dialog.Title, "qr");
    EXPECT_EQ(dialog.Filter, "PNG Image (*.png)|*.png");
    EXPECT_EQ(dialog.FilterIndex, 2);
    // The options are bit sets: each check looks at one flag and lets others be set too.
    EXPECT_TRUE(dialog.Options & ofOverwritePrompt);
    EXPECT_TRUE(dialog.OptionsEx & ofExNoPlacesBar);
    // With no default extension, a name typed without one stays as typed, which
    // ANameTypedWithoutExtensionIsKeptAsTyped relies on.
    EXPECT_EQ(dialog.DefaultExt, "");
}

// An environment variable set for one test, and put back after it.
class ScopedVariable {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // literals.
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Runs also when a failed ASSERT leaves the test early, so the changed variable does not reach
    // the tests that follow in the same process.
    ~ScopedVariable()
    {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    // Empty when the variable was not set at all, which is different from set to an empty string:
    // the first is undone with unsetenv, the second with setenv.
    std::optional<std::string> previous_;
};

TEST_F(SavePrintTest, TheSaveFolderIsThePicturesFolderWhereTheUserCanWriteElseTheHomeFolder)
{
    const fs::path home = folder / "home";
    const fs::path pictures = folder / "Pictures";
    const fs::path readOnly = folder / "read-only";
    fs::create_directories(home);
    fs::create_directories(pictures);
    fs::create_directories(readOnly);
    // Without the write bit the folder can still be listed and entered, so only a check for
    // writing tells it from a usable one.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile("a file", "not a folder");
    struct Case {
        fs::path pictures;
        fs::path expected;
    };
    // Besides the good folder, the cases are a path that does not exist, one that exists but is a
    // regular file, and an empty one.
    std::vector<Case> cases = {
        {pictures, pictures},
        {folder / "missing", home},
        {folder / "a file", home},
        {"", home},
    };
    // Root writes anywhere, so only a user sees the folder as read-only.
    if (::geteuid() != 0) cases.push_back({readOnly, home});
    for (const Case& c : cases) {
        EXPECT_EQ(SaveFolder(c.pictures.string(), home.string()), c.expected.string()) << c.pictures;
    }
}

TEST_F(SavePrintTest, TheSaveDialogOpensInTheDesktopsPicturesFolderElseInTheHomeFolder)
{
    // A user of the test's own, without a user-dirs.dirs at first.
    const fs::path home = folder / "home";
    fs::create_directories(home);
    // Both variables must be set before the first Save click, or the folder would come from the
    // account running the tests.
    const ScopedVariable homeVariable("HOME", home.string());
    const ScopedVariable configVariable("XDG_CONFIG_HOME", (folder / "config").string());
    StartService();
    Generate("abc");

    Window().btnSave->click();
    fs::create_directories(home / "Pictures");
    Window().btnSave->click();
    // The desktop's own name for it, as xdg-user-dirs writes it.
    fs::create_directories(folder / "config");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next click. "$HOME" is written literally and has to be expanded by the reader.
    std::ofstream(folder / "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    fs::create_directories(home / "Bilder");
    Window().btnSave->click();

    // One window gives three different folders, so the lookup happens at each click. "Pictures"
    // still exists at the third one: "Bilder" wins because the configuration names it.
    ASSERT_EQ(host.savedDialogs.size(), 3u);
    EXPECT_EQ(host.savedDialogs[0].InitialDir, home.string());
    EXPECT_EQ(host.savedDialogs[1].InitialDir, (home / "Pictures").string());
    EXPECT_EQ(host.savedDialogs[2].InitialDir, (home / "Bilder").string());
    // Never the working folder, where the installed program's data is.
    for (const TSavePictureDialog& dialog : host.savedDialogs) EXPECT_NE(dialog.InitialDir, fs::current_path().string());
}

TEST_F(SavePrintTest, TheProposedNameCountsSuccessesOnly)
{
    StartService();
    for (const char* text : {"one", "two", "three"}) Generate(text);
    Window().btnSave->click();
    // A failed generation after the third success.
    PointAt("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart");
    // The connection is refused, so the count stays at 3 and the picture of "three" stays shown;
    // both saves therefore propose QR3.png.
    Generate("four");
    const std::string path = (folder / "third.png").string();
    ChooseFile(path);
    Window().btnSave->click();

    EXPECT_EQ(host.proposedNames, (std::vector<std::string>{"QR3.png", "QR3.png"}));
    EXPECT_EQ(ReadQrCode(path), "three");
    ASSERT_EQ(host.boxes.size(), 1u);  // the failed request's dialog
}

TEST_F(SavePrintTest, NamesStartAtQr0AndTheStoredQr1IsAlwaysReplaced)
{
    TfrmMain& w = Window();
    // The name stored in the dialog differs from the one computed for a count of 0, so a QR1.png
    // proposed before any success would mean the stored name got through.
    EXPECT_EQ(w.SavePictureDialog1->FileName, "QR1.png");
    EXPECT_EQ(ProposedFileName(0), "QR0.png");
    EXPECT_EQ(ProposedFileName(5), "QR5.png");
}

TEST_F(SavePrintTest, AfterClearAndAFailedRequestSavingShowsTheAssignmentErrorAndNoDialog)
{
    StartService();
    Generate("a code");
    Window().btnReset->click();
    PointAt("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/chart");
    Generate("again");
    // The failed request enables Save again although Clear has removed the picture; without this
    // the click below would do nothing.
    ASSERT_TRUE(Window().btnSave->isEnabled());
    // Drops the box of the failed request, so that the one counted below comes from Save.
    host.boxes.clear();

    Window().btnSave->click();
    // No proposed name means that the error came before the dialog was opened.
    EXPECT_TRUE(host.proposedNames.empty());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Cannot assign a TPicture to a TPNGObject.");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::Stop);
    EXPECT_EQ(host.boxes[0].caption, "QR code generator");
}

TEST_F(SavePrintTest, ACancelledSaveWritesNothing)
{
    StartService();
    Generate("abc");
    // Counted after Generate, so that only what the save adds could change the number.
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    Window().btnSave->click();
    // The dialog did come up, so nothing was written because of the cancel and not because of an
    // earlier failure.
    EXPECT_EQ(host.proposedNames.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SavePrintTest, ANameTypedWithoutExtensionIsKeptAsTyped)
{
    StartService();
    Generate("abc");
    ChooseFile((folder / "qrcode").string());
    Window().btnSave->click();
    EXPECT_TRUE(fs::is_regular_file(folder / "qrcode"));
    EXPECT_FALSE(fs::exists(folder / "qrcode.png"));
    EXPECT_EQ(ReadQrCode((folder / "qrcode").string()), "abc");
}

TEST_F(SavePrintTest, AFileThatCannotBeCreatedGivesTheFileErrorBox)
{
    StartService();
    Generate("abc");
    std::vector<std::pair<std::string, std::string>> cases = {
        {(folder / "no such folder" / "QR1.png").string(), "No such file or directory"},
    };
    // Folder permissions do not stop the superuser.
    if (::geteuid() != 0) {
        fs::create_directory(folder / "locked");
        // The execute bit stays, so paths inside the folder can still be looked up and only
        // creating the file fails.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({(folder / "locked" / "QR1.png").string(), "Permission denied"});
    }
    for (const auto& [path, reason] : cases) {
        // Each case must give exactly one box, so those of the case before are dropped.
        host.boxes.clear();
        ChooseFile(path);
        Window().btnSave->click();
        ASSERT_EQ(host.boxes.size(), 1u) << path;
        EXPECT_EQ(host.boxes[0].text, "Cannot create file \"" + path + "\". " + reason + ".");
        EXPECT_EQ(host.boxes[0].icon, TMessageIcon::Stop);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(SavePrintTest, ACodePrintsLosslesslyAtSixTimesItsSizeOnA600DotPrinter)
{
    StartService();
    Generate("Принтиране");
    const std::string pdf = (folder / "page.pdf").string();
    ChoosePdfPrinter(pdf, 600);
    Window().btnPrint->click();

    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Принтирането завърши!");
    EXPECT_EQ(host.boxes[0].icon, TMessageIcon::None);
    const std::vector<PdfImage> images = ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    // 400 dots of the code times 6 is 2400, which at 600 dots per inch makes 4 inches.
    EXPECT_EQ(images[0].width, 2400);
    EXPECT_EQ(images[0].height, 2400);
    // JPEG compression could blur the edges between the black and white squares.
    EXPECT_NE(images[0].encoding, "jpeg");
    EXPECT_NE(images[0].encoding, "jpx");
    EXPECT_EQ(images[0].ppiX, 600);  // 4 inches wide
    EXPECT_EQ(images[0].ppiY, 600);

    // The page still reads as the code.
    const CommandResult extracted = RunCommand({"pdfimages", "-png", pdf, (folder / "printed").string()});
    ASSERT_EQ(extracted.status, 0);
    // pdfimages adds the image's number to the prefix it is given, hence "-000" for the first.
    EXPECT_EQ(ReadQrCode((folder / "printed-000.png").string()), "Принтиране");
}

TEST_F(SavePrintTest, ThePlaceholderPrintsAt1500Dots)
{
    const std::string pdf = (folder / "placeholder.pdf").string();
    ChoosePdfPrinter(pdf, 600);
    // Calls the handler directly, so the test does not depend on the button being enabled before a
    // code exists.
    Window().btnPrintClick(Window().btnPrint);
    const std::vector<PdfImage> images = ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 1500);
    EXPECT_EQ(images[0].height, 1500);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Принтирането завърши!");
}

// The placeholder is 250 dots wide and the division drops the fraction: 600 / 96 gives 6 and 1500
// dots, 300 / 96 gives 3 and 750, 300 / 120 gives 2 and 500.
TEST_F(SavePrintTest, TheScaleIsTheWholeNumberRatioOfPrinterToScreen)
{
    const struct {
        int printerDpi;
        int screenDpi;
        int dots;
    } cases[] = {
        {600, 96, 1500},  // 6, not 6.25
        {300, 96, 750},
        {300, 120, 500},
    };
    for (const auto& c : cases) {
        SetScreenResolution(c.screenDpi, c.screenDpi);
        // Both 300 dpi cases use the same file name, so the images must be listed before the next
        // round prints.
        const std::string pdf = (folder / ("scale" + std::to_string(c.printerDpi) + ".pdf")).string();
        ChoosePdfPrinter(pdf, c.printerDpi);
        // A disabled button ignores click(), and no code has been generated here to enable it.
        Window().btnPrint->setEnabled(true);
        Window().btnPrint->click();
        const std::vector<PdfImage> images = ListPdfImages(pdf);
        ASSERT_EQ(images.size(), 1u) << c.printerDpi << "/" << c.screenDpi;
        EXPECT_EQ(images[0].width, c.dots) << c.printerDpi << "/" << c.screenDpi;
    }
}

TEST_F(SavePrintTest, ACancelledPrintDialogPrintsNothingAndSaysNothing)
{
    const std::string pdf = (folder / "never.pdf").string();
    Window().btnPrint->setEnabled(true);
    Window().btnPrint->click();
    // Shows that the click reached the dialog, so the silence checked below is that of a cancel.
    EXPECT_EQ(host.printDialogs, 1);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SavePrintTest, APrinterBelowTheScreenResolutionPrintsAnEmptyPageAndStillSaysDone)
{
    SetScreenResolution(96, 96);
    const std::string pdf = (folder / "coarse.pdf").string();
    // 72 / 96 is 0 in whole numbers, so the picture is scaled to nothing; the page is still
    // printed and the closing message still appears.
    ChoosePdfPrinter(pdf, 72);
    Window().btnPrint->setEnabled(true);
    Window().btnPrint->click();
    EXPECT_TRUE(ListPdfImages(pdf).empty());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Принтирането завърши!");
}

}  // namespace
