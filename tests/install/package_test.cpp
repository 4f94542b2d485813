// The Debian packages of this build folder, made by cpack into a temporary
// folder: what each holds, what each depends on, and what lintian says.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/run_command.h"

namespace fs = std::filesystem;

namespace {

bool OnPath(const std::string& program)
{
    return RunCommand({"sh", "-c", "command -v " + program}).status == 0;
}

CommandResult Shell(const std::string& script)
{
    return RunCommand({"sh", "-c", "exec 2>&1\n" + script});
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

const std::string version = QR_PACKAGE_VERSION;
const std::string runtime = "libpngmill" QR_PNGMILL_SOVERSION;
// The library-only build makes the library's two packages alone.
const std::vector<std::string> packages =
    QR_PROGRAM_PACKAGE ? std::vector<std::string>{"qrcode-generator", runtime, "libpngmill-dev"}
                       : std::vector<std::string>{runtime, "libpngmill-dev"};

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian"}) {
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages dpkg-dev and lintian)";
        }
        folder = fs::temp_directory_path() / ("qr packages " + std::to_string(::getpid()));
        fs::remove_all(folder);
        const CommandResult made = RunCommand(
            {QR_CPACK_COMMAND, "-G", "DEB", "--config", QR_BINARY_DIR "/CPackConfig.cmake", "-B", folder.string()});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    void TearDown() override { fs::remove_all(folder); }

    // PACKAGE_VERSION_ARCHITECTURE.deb
    fs::path Deb(const std::string& package) const
    {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(package + "_" + version + "_", 0) == 0 && name.ends_with(".deb")) return entry.path();
        }
        return folder / (package + ".deb");
    }

    std::string Field(const std::string& package, const std::string& field) const
    {
        const CommandResult value = RunCommand({"dpkg-deb", "--field", Deb(package).string(), field});
        return value.output.empty() ? "" : value.output.substr(0, value.output.size() - 1);
    }

    // The package's files and links, without its folders.
    std::set<std::string> Contents(const std::string& package) const
    {
        std::set<std::string> files;
        for (const std::string& line : Lines(RunCommand({"dpkg-deb", "--contents", Deb(package).string()}).output)) {
            if (line.empty() || line[0] == 'd') continue;
            std::string path = line.substr(line.find("./") + 1);
            const std::size_t arrow = path.find(" -> ");
            if (arrow != std::string::npos) path.resize(arrow);
            files.insert(path);
        }
        return files;
    }

    fs::path folder;
};

TEST_F(PackageTest, EachPackageHoldsItsPartDependsAsItShouldAndPassesLintian)
{
    // No file in two packages, and each package's own copyright and changelog.
    std::map<std::string, std::string> owner;
    for (const std::string& package : packages) {
        ASSERT_TRUE(fs::exists(Deb(package))) << package;
        const std::set<std::string> files = Contents(package);
        for (const std::string& file : files) {
            EXPECT_TRUE(owner.emplace(file, package).second) << file << " in " << package << " and " << owner[file];
        }
        EXPECT_TRUE(files.count("/usr/share/doc/" + package + "/copyright")) << package;
        EXPECT_TRUE(files.count("/usr/share/doc/" + package + "/changelog.gz")) << package;
        EXPECT_EQ(Field(package, "Version"), version);
        EXPECT_EQ(Field(package, "Source"), "qrcode-generator");
    }
    if (QR_PROGRAM_PACKAGE) {
        EXPECT_EQ(owner["/usr/bin/qrcode-generator"], "qrcode-generator");
    }
    for (const auto& [file, package] : owner) {
        if (file.find("/libpngmill.so.") != std::string::npos) {
            EXPECT_EQ(package, runtime) << file;
        }
        if (file.find("/include/") != std::string::npos || file.ends_with(".pc") || file.ends_with(".a")) {
            EXPECT_EQ(package, "libpngmill-dev") << file;
        }
    }

    // The programs carry the library; the development package needs the
    // runtime package of its very version.
    if (QR_PROGRAM_PACKAGE) {
        EXPECT_EQ(Field("qrcode-generator", "Depends").find("libpngmill"), std::string::npos);
    }
    EXPECT_NE(Field("libpngmill-dev", "Depends").find(runtime + " (= " + version + ")"), std::string::npos);
    // Programs built against the library learn its package from shlibs; the
    // loader's cache follows through the trigger, with no script of its own.
    const CommandResult control = Shell("dpkg-deb --ctrl-tarfile " + std::string("'") + Deb(runtime).string() +
                                        "' | tar -tf - | sort | tr '\\n' ' '");
    EXPECT_EQ(control.output, "./ ./control ./md5sums ./shlibs ./triggers ");
    const CommandResult shlibs =
        Shell("dpkg-deb --ctrl-tarfile '" + Deb(runtime).string() + "' | tar -xOf - ./shlibs ./triggers");
    EXPECT_NE(shlibs.output.find("libpngmill " QR_PNGMILL_SOVERSION " " + runtime + " (>= " + version + ")"),
              std::string::npos)
        << shlibs.output;
    EXPECT_NE(shlibs.output.find("activate-noawait ldconfig"), std::string::npos) << shlibs.output;

    // Errors and warnings alone; lintian's information tags are advice. A
    // build folder configured for /usr/local has the library in lib/, where
    // lintian asks for the architecture's folder that a /usr build has
    // (scripts/package): that one warning is not this build's to heed.
    std::string suppressed;
    if (std::string(QR_INSTALL_LIBDIR).find('/') == std::string::npos) {
        suppressed = "--suppress-tags pkg-config-unavailable-for-cross-compilation ";
    }
    for (const std::string& package : packages) {
        const CommandResult checked =
            Shell("lintian --no-tag-display-limit " + suppressed + "'" + Deb(package).string() + "'");
        std::string complaints;
        for (const std::string& line : Lines(checked.output)) {
            if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) complaints += line + "\n";
        }
        EXPECT_EQ(complaints, "") << package;
    }
}

}  // namespace
