// cmake --install into a fresh prefix: programs in bin/, data in
// share/qrcode-generator/, the desktop entry starting the window there, the
// icon in the hicolor theme, a manual page for each program.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ui/run_command.h"

namespace fs = std::filesystem;

namespace {

// Runs the real install step once into a temporary prefix and inspects the resulting tree. The
// suite setup stores the prefix and the command's result in static members, which the tests only
// read. Each test first asserts that the installation succeeded, then checks files, the desktop
// entry or the program's help text. Outside tools are started through RunCommand, and teardown
// removes the whole prefix.
bool OnPath(const std::string& program)
{
    // command is built into the shell, hence sh. The name is pasted in unquoted, so pass a plain
    // program name.
    return RunCommand({"sh", "-c", "command -v " + program}).status == 0;
}

// Returns the bytes unchanged, or an empty string if the file can't be opened.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys of the desktop entry's one group.
std::map<std::string, std::string> DesktopEntryKeys(const fs::path& file)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadAll(file));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may contain more of them. Type=Application
        // splits at position 4; a group heading without the sign is skipped. A repeated key keeps
        // its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

class InstalledTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A prefix with a blank in its name: nothing may take it apart.
        prefix = fs::temp_directory_path() / ("qr install " + std::to_string(::getpid()));
        // Clears leftovers of an earlier process with the same id, which could otherwise satisfy
        // the checks.
        fs::remove_all(prefix);
        installed = RunCommand({QR_CMAKE_COMMAND, "--install", QR_BINARY_DIR, "--prefix", prefix.string()});
    }
    static void TearDownTestSuite() { fs::remove_all(prefix); }

    // Static because GoogleTest builds a new fixture object for each test, while the installation
    // is shared.
    static fs::path prefix;
    static CommandResult installed;
};

fs::path InstalledTreeTest::prefix;
CommandResult InstalledTreeTest::installed;

TEST_F(InstalledTreeTest, ProgramsDataIconAndManualPagesLieInTheirFolders)
{
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* program : {"qrcode-generator", "pngtool", "qr-chart-server"}) {
        const fs::path file = prefix / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(file)) << program;
        EXPECT_EQ(::access(file.c_str(), X_OK), 0) << program;
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/man/man1" / (std::string(program) + ".1.gz"))) << program;
    }
    // Only programs in bin/.
    for (const auto& entry : fs::directory_iterator(prefix / "bin")) {
        EXPECT_EQ(::access(entry.path().c_str(), X_OK), 0) << entry.path();
    }
    EXPECT_FALSE(fs::exists(prefix / "bin/ReadMe.txt"));
    EXPECT_EQ(ReadAll(prefix / "share/qrcode-generator/ReadMe.txt"), ReadAll(QR_SOURCE_APP_DIR "/ReadMe.txt"));
    const std::string icon = ReadAll(prefix / "share/icons/hicolor/128x128/apps/qrcode-generator.png");
    // The eight-byte PNG signature. A missing icon reads as empty and fails here without an
    // exception.
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The pages are compressed, with the version filled in.
    const CommandResult page = RunCommand({"gzip", "-dc", (prefix / "share/man/man1/qrcode-generator.1.gz").string()});
    ASSERT_EQ(page.status, 0) << page.output;
    EXPECT_NE(page.output.find(".TH"), std::string::npos);
    EXPECT_NE(page.output.find("qrcode-generator " QR_PROJECT_VERSION), std::string::npos);
}

TEST_F(InstalledTreeTest, TheDesktopEntryStartsTheWindowInItsDataFolderAndValidates)
{
    ASSERT_EQ(installed.status, 0) << installed.output;
    const fs::path entry = prefix / "share/applications/qrcode-generator.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    // Not const, since looking up with [] inserts a missing key; its value is then empty and the
    // comparison fails.
    std::map<std::string, std::string> keys = DesktopEntryKeys(entry);
    // Quoted, as a path with a blank must be.
    EXPECT_EQ(keys["Exec"], "\"" + (prefix / "bin/qrcode-generator").string() + "\"");
    EXPECT_EQ(keys["Path"], (prefix / "share/qrcode-generator").string());
    EXPECT_EQ(keys["Icon"], "qrcode-generator");
    EXPECT_EQ(keys["Type"], "Application");

    // Comes after the key checks, so these still count on machines without the validator.
    if (!OnPath("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    }
    const CommandResult validated = RunCommand({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    // Silence is required too, so a message fails the test even when the exit status is 0.
    EXPECT_EQ(validated.output, "");
}

TEST_F(InstalledTreeTest, TheInstalledWindowProgramExplainsItsOptions)
{
    ASSERT_EQ(installed.status, 0) << installed.output;
    // Starts the installed copy, not the one in the build folder, from a path containing a blank.
    const CommandResult help = RunCommand({(prefix / "bin/qrcode-generator").string(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--chart-url URL"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("QR_CHART_URL"), std::string::npos) << help.output;
}

}  // namespace
