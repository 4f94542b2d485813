/*
 * Prints checkerboard pictures through the shared printer into a PDF in a temporary folder, then
 * reads the document's images back and compares them with the source. SetUp points the printer at
 * that file, and a test runs BeginDoc, StretchDraw and EndDoc before it looks at the result.
 * ListPdfImages gives each image's size and encoding, PrintedImages its pixels. The printer and
 * TPrinterCanvas::MaxBandBytes outlive a test, so SetUp sets up the one and TearDown restores the
 * other.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ui/printers.h"
#include "png/picture/pngimage.h"
#include "ui/run_command.h"

namespace {

namespace fs = std::filesystem;

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folders.
        folder = fs::temp_directory_path() / ("printer_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        pdf = (folder / "page.pdf").string();
        QPrinter& qt = Printer()->QtPrinter();
        qt.setOutputFormat(QPrinter::PdfFormat);
        qt.setOutputFileName(QString::fromStdString(pdf));
        // Set again for each test, because the printer is shared and one test leaves it at 300.
        qt.setResolution(600);
    }
    void TearDown() override
    {
        TPrinterCanvas::MaxBandBytes = savedBandBytes;
        fs::remove_all(folder);
    }

    // The printed images, read back from the document as PNG files.
    std::vector<std::unique_ptr<TPNGObject>> PrintedImages()
    {
        RunCommand({"pdfimages", "-png", pdf, (folder / "printed").string()});
        std::vector<std::unique_ptr<TPNGObject>> images;
        // pdfimages numbers its files from 000, so the first missing number ends the list. If the
        // tool fails the list is empty, which is why callers assert the count before indexing.
        for (int i = 0;; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "printed-%03d.png", i);
            if (!fs::exists(folder / name)) break;
            auto image = std::make_unique<TPNGObject>();
            image->LoadFromFile((folder / name).string());
            images.push_back(std::move(image));
        }
        return images;
    }

    fs::path folder;
    std::string pdf;
    // Taken when the fixture is constructed, before a test body can lower the limit.
    std::size_t savedBandBytes = TPrinterCanvas::MaxBandBytes;
};

// A 1-bit grey picture with a pattern no blur or shift would keep.
std::unique_ptr<TPNGObject> Checkerboard(int width, int height)
{
    auto png = std::make_unique<TPNGObject>();
    png->CreateBlank(2, 8, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) png->WritePixel(x, y, ((x / 3 + y) % 2 == 0) ? clBlack : clWhite);
    }
    return png;
}

TEST_F(PrinterTest, TheHandleReportsThePrintersResolution)
{
    EXPECT_EQ(GetDeviceCaps(Printer()->Handle(), LOGPIXELSX), 600);
    EXPECT_EQ(GetDeviceCaps(Printer()->Handle(), LOGPIXELSY), 600);
    Printer()->QtPrinter().setResolution(300);
    EXPECT_EQ(GetDeviceCaps(Printer()->Handle(), LOGPIXELSX), 300);
}

TEST_F(PrinterTest, JobsMustBeBegunBeforeTheyAreDrawnOnAndEnded)
{
    const auto picture = Checkerboard(4, 4);
    try {
        Printer()->EndDoc();
        FAIL();
    } catch (const EPrinter& e) {
        EXPECT_EQ(e.Message(), "Printer is not currently printing");
    }
    EXPECT_THROW(Printer()->Canvas()->StretchDraw(Rect(0, 0, 4, 4), picture.get()), EPrinter);
    Printer()->BeginDoc();
    EXPECT_TRUE(Printer()->Printing());
    try {
        Printer()->BeginDoc();
        FAIL();
    } catch (const EPrinter& e) {
        EXPECT_EQ(e.Message(), "Printing in progress");
    }
    Printer()->EndDoc();
    EXPECT_FALSE(Printer()->Printing());
}

TEST_F(PrinterTest, ABlackAndWhitePictureGoesOnThePageExactlyAtOneDotPerPixel)
{
    const auto picture = Checkerboard(40, 30);
    Printer()->BeginDoc();
    // 240 / 40 and 180 / 30 make each pixel a block of 6 by 6 dots, a whole factor that needs no
    // blending.
    Printer()->Canvas()->StretchDraw(Rect(0, 0, 240, 180), picture.get());
    Printer()->EndDoc();

    const std::vector<PdfImage> listed = ListPdfImages(pdf);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].width, 240);
    EXPECT_EQ(listed[0].height, 180);
    EXPECT_NE(listed[0].encoding, "jpeg");
    EXPECT_EQ(listed[0].ppiX, 600);

    const auto printed = PrintedImages();
    ASSERT_EQ(printed.size(), 1u);
    int wrong = 0;
    for (int y = 0; y < 180; ++y) {
        // Dot (13, 7) has to show pixel (2, 1). Mismatches are counted, so a failure reports one
        // number instead of thousands.
        for (int x = 0; x < 240; ++x) wrong += printed[0]->ReadPixel(x, y) != picture->ReadPixel(x / 6, y / 6);
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PrinterTest, ALargeRectangleIsDrawnInBandsThatTogetherMakeThePicture)
{
    // A row is 240 dots of 4 bytes, 960 bytes, so 48000 bytes hold 50 rows and the 180 rows split
    // into 50, 50, 50 and 30.
    TPrinterCanvas::MaxBandBytes = 240 * 4 * 50;
    const auto picture = Checkerboard(40, 30);
    Printer()->BeginDoc();
    Printer()->Canvas()->StretchDraw(Rect(0, 0, 240, 180), picture.get());
    Printer()->EndDoc();

    const std::vector<PdfImage> listed = ListPdfImages(pdf);
    ASSERT_EQ(listed.size(), 4u);
    const int heights[] = {50, 50, 50, 30};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(listed[i].width, 240);
        EXPECT_EQ(listed[i].height, heights[i]);
    }
    const auto printed = PrintedImages();
    ASSERT_EQ(printed.size(), 4u);
    int wrong = 0;
    for (int y = 0; y < 180; ++y) {
        // Row 120 lies in band 2 at row 20: the bands are expected from the top down.
        const TPNGObject& band = *printed[static_cast<std::size_t>(y / 50)];
        for (int x = 0; x < 240; ++x) {
            wrong += const_cast<TPNGObject&>(band).ReadPixel(x, y % 50) != picture->ReadPixel(x / 6, y / 6);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PrinterTest, AnEmptyRectangleDrawsNothing)
{
    const auto picture = Checkerboard(10, 10);
    Printer()->BeginDoc();
    Printer()->Canvas()->StretchDraw(Rect(0, 0, 0, 0), picture.get());
    // The right edge lies left of the left edge, a width of -10, which has to count as empty too.
    Printer()->Canvas()->StretchDraw(Rect(10, 10, 0, 20), picture.get());
    Printer()->EndDoc();
    EXPECT_TRUE(ListPdfImages(pdf).empty());
}

}  // namespace
