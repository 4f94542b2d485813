// The pngtool command line: its output, its files and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "png/picture/pngimage.h"
#include "support/image_rgba.h"
#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;

// The result of one shell run: status is the exit code, or -1 when the process did not exit
// normally, for instance when a signal ended it.
struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

// The arguments go to a shell as they are, so callers can use redirections, pipes and "&&", and
// must quote paths themselves.
ToolRun Pngtool(const std::string& arguments)
{
    // The redirection binds to the last command of the line. In a chain such as the one in
    // InfoDescribesTheImage, the earlier command's stderr is not captured.
    const std::string command = std::string(PNGTOOL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, ""};
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    // pclose waits for the shell, so the output is read to its end first; otherwise a child could
    // block on a full pipe. It returns an encoded wait status, which the macros below unpack.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Suite(const std::string& name)
{
    // Single quotes keep spaces in the path from splitting the shell argument.
    return "'" + testpng::SuiteFile(name) + "'";
}

// The folder is shared by the tests and not emptied between runs, so each test uses file names of
// its own.
fs::path Scratch()
{
    const fs::path folder = fs::path(QR_BINARY_DIR) / "test-scratch" / "pngtool";
    fs::create_directories(folder);
    return folder;
}

TEST(Pngtool, InfoDescribesTheImage)
{
    REQUIRE_PNGSUITE();
    const ToolRun run = Pngtool("info " + Suite("tbbn3p08.png"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "width: 32\nheight: 32\nbit-depth: 8\ncolour-type: 3\ninterlace: 0\ntransparency: color-key\n"
              "gamma: 100000\nchunks: IHDR gAMA PLTE tRNS bKGD IDAT IEND\n");
    const ToolRun plain = Pngtool("info " + Suite("f00n2c08.png"));
    EXPECT_NE(plain.output.find("gamma: none\n"), std::string::npos);
    EXPECT_NE(plain.output.find("transparency: none\n"), std::string::npos);

    // Read from a pipe, which cannot seek, a file with chunks the reader
    // passes over (cHRM) and image data in several chunks reads the same.
    for (const char* name : {"ccwn2c08.png", "oi9n2c16.png"}) {
        const ToolRun direct = Pngtool(std::string("info ") + Suite(name));
        ASSERT_EQ(direct.status, 0) << name;
        // "|" binds tighter than "&&": the tool first reads the redirected file, then runs again
        // behind cat. If the first run fails the second is not started, and its status is the one
        // returned, so a status of 0 covers both runs.
        const ToolRun piped = Pngtool(std::string("info /dev/stdin < ") + Suite(name) + " && cat " + Suite(name) +
                                      " | " + PNGTOOL_PATH + " info /dev/stdin");
        EXPECT_EQ(piped.status, 0) << name;
        EXPECT_EQ(piped.output, direct.output + direct.output) << name;
    }
}

TEST(Pngtool, DumpWritesThePixelsAsPam)
{
    REQUIRE_PNGSUITE();
    const fs::path out = Scratch() / "dump.pam";
    ASSERT_EQ(Pngtool("dump " + Suite("basn6a08.png") + " '" + out.string() + "'").status, 0);
    const testpng::Bytes pam = testpng::ReadFile(out.string());
    const std::string header = "P7\nWIDTH 32\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // Four bytes for each of 32 x 32 pixels make 4096 after the header. The check comes first
    // because the comparisons below step into pam by the header's length.
    ASSERT_EQ(pam.size(), header.size() + 32 * 32 * 4);
    EXPECT_EQ(std::string(pam.begin(), pam.begin() + static_cast<std::ptrdiff_t>(header.size())), header);

    // The same file decoded in this process gives the expected bytes, so what is tested is how the
    // tool writes pixels out.
    TPNGObject image;
    image.LoadFromFile(testpng::SuiteFile("basn6a08.png"));
    const auto rgba = testpng::ImageRgba(image);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), pam.begin() + static_cast<std::ptrdiff_t>(header.size())));
}

TEST(Pngtool, ConvertAppliesTheSettings)
{
    REQUIRE_PNGSUITE();
    const fs::path out = Scratch() / "converted.png";
    const ToolRun run = Pngtool("convert " + Suite("basn2c16.png") + " '" + out.string() +
                            "' --level 9 --filters up,paeth --interlace 1 --idat-limit 70000");
    ASSERT_EQ(run.status, 0) << run.output;
    TPNGObject original;
    original.LoadFromFile(testpng::SuiteFile("basn2c16.png"));
    TPNGObject converted;
    converted.LoadFromFile(out.string());
    // The interlace setting is read back from the written file. The other options are covered by
    // the exit status and by the unchanged snapshot below.
    EXPECT_EQ(converted.InterlaceSetting(), 1);
    EXPECT_TRUE(testpng::Snapshot(converted) == testpng::Snapshot(original));
}

TEST(Pngtool, ExitStatusTellsWhatWentWrong)
{
    const fs::path existing = Scratch() / "keep.png";
    // Three bytes that are no PNG, so any write to the target by the failing convert case would
    // show in the last check.
    testpng::WriteFile(existing.string(), {1, 2, 3});
    // A header whose CRC is wrong, and a colour type and bit depth that no
    // PNG image may have (RGB at 3 bits).
    testpng::Bytes badCrc = testpng::SimplePng(testpng::IhdrData(1, 1, 8, 0), {0, 0});
    // The signature takes 8 bytes, the length and type of IHDR 8 and its data 13, so the CRC
    // starts at offset 29 and this flips a bit in its last byte, 32. The header fields keep their
    // valid values.
    badCrc[8 + 8 + 13 + 3] ^= 1;
    const fs::path badCrcFile = Scratch() / "bad-crc.png";
    testpng::WriteFile(badCrcFile.string(), badCrc);
    const fs::path badHeaderFile = Scratch() / "bad-header.png";
    testpng::WriteFile(badHeaderFile.string(), testpng::SimplePng(testpng::IhdrData(1, 1, 3, 2), {0, 0}));
    // The table fixes three statuses: 0 for help, 1 when a file can't be opened or loaded, 2 for a
    // wrong command line.
    struct Case {
        std::string arguments;
        int status;
        std::string output;  // a part of it
    } cases[] = {
        {"", 2, "usage: pngtool"},
        {"--help", 0, "usage: pngtool"},
        {"frobnicate x", 2, "unknown command"},
        {"info", 2, "usage: pngtool info"},
        {"info --help", 0, "usage: pngtool info"},
        {"dump --help", 0, "usage: pngtool dump"},
        {"convert --help", 0, "usage: pngtool convert"},
        {"convert a b --level 10", 2, "--level takes 0 to 9"},
        {"convert a b --filters sideways", 2, "unknown filter"},
        {"convert a b --idat-limit 100", 2, "--idat-limit"},
        {"convert a b --interlace", 2, "needs a value"},
        {"info '" + badCrcFile.string() + "'", 1,
         "EPngInvalidCRC: This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
         "data (crc error)\n"},
        {"info /nonexistent/file.png", 1, "EFOpenError: Cannot open file \"/nonexistent/file.png\". No such file"},
        // A failed load leaves an existing target as it was.
        {"convert '" + badHeaderFile.string() + "' '" + existing.string() + "'", 1, "EPngInvalidIHDR"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    for (const Case& c : cases) {
        const ToolRun run = Pngtool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // Must follow the loop, which runs the convert case that names this file as its target.
    EXPECT_EQ(testpng::ReadFile(existing.string()), (testpng::Bytes{1, 2, 3}));
}

}  // namespace
