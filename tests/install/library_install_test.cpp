// The library as another project gets it: cmake --install of its runtime and
// development parts into a fresh prefix, then every program in examples/
// built against that prefix, with pkg-config and with find_package, and run.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/run_command.h"

namespace fs = std::filesystem;

namespace {

// One argument for sh, quoted.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A shell script's exit status and everything it printed.
CommandResult Shell(const std::string& script)
{
    return RunCommand({"sh", "-c", "exec 2>&1\n" + script});
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file and link under the folder, by its path inside it.
std::set<std::string> FilesUnder(const fs::path& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory() || entry.is_symlink()) files.insert(entry.path().lexically_relative(folder).string());
    }
    return files;
}

const std::string libdir = QR_INSTALL_LIBDIR;
const std::string version = QR_PNGMILL_VERSION;
const std::string soname = "libpngmill.so." QR_PNGMILL_SOVERSION;

class LibraryInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A blank in the prefix: neither the .pc file nor the CMake files may
        // take it apart.
        root = fs::temp_directory_path() / ("pngmill install " + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const auto& [prefix, components] :
             {std::pair{"runtime", std::vector<std::string>{"runtime"}}, std::pair{"development", std::vector<std::string>{"development"}},
              std::pair{"both", std::vector<std::string>{"runtime", "development"}}}) {
            for (const std::string& component : components) {
                const CommandResult done = RunCommand({QR_CMAKE_COMMAND, "--install", QR_BINARY_DIR, "--prefix",
                                                       (root / prefix).string(), "--component", component});
                installed = installed && done.status == 0;
                log += done.output;
            }
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // The prefix with the whole library.
    static fs::path Prefix() { return root / "both"; }

    // Runs the examples built in the folder, as a user would, each after the
    // one that makes its input; with the library's folder on the search path
    // where the programs name none of their own.
    static void RunExamples(const fs::path& built, bool searchPath)
    {
        const fs::path work = built / "run";
        fs::create_directories(work);
        std::string setup = "cd " + Quote(work.string()) + " && ";
        if (searchPath) setup += "LD_LIBRARY_PATH=" + Quote((Prefix() / libdir).string()) + " && export LD_LIBRARY_PATH && ";
        const auto run = [&](const std::string& example, const std::string& arguments) {
            return Shell(setup + Quote((built / example).string()) + " " + arguments);
        };

        CommandResult result = run("encode", "gradient.png");
        ASSERT_EQ(result.status, 0) << result.output;
        result = run("decode", "gradient.png");
        EXPECT_EQ(result.output, "256 x 256, middle pixel 128 128 0 255\n");

        // The grey copy, read row by row and written row by row.
        result = run("grey", "gradient.png grey.png");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "256 x 256, 8-bit samples, colour type 2\nTitle: A gradient\n");
        result = run("decode", "grey.png");
        std::smatch grey;
        ASSERT_TRUE(std::regex_match(result.output, grey, std::regex("256 x 256, middle pixel (\\d+) \\1 \\1 255\n")))
            << result.output;
        EXPECT_GT(std::stoi(grey[1]), 0);
        EXPECT_LT(std::stoi(grey[1]), 128);

        // The C interface's inverted copy.
        result = run("invert", "gradient.png inverted.png");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "256 x 256, inverted\n");
        result = run("decode", "inverted.png");
        EXPECT_EQ(result.output, "256 x 256, middle pixel 127 127 255 255\n");

        result = run("threads", "gradient.png grey.png inverted.png missing.png");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output,
                  "gradient.png: 256 x 256\ngrey.png: 256 x 256\ninverted.png: 256 x 256\nmissing.png: cannot be read\n");

        // A file cut inside its image data: each tells the chunk.
        const std::string whole = ReadAll(work / "gradient.png");
        std::ofstream(work / "cut.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
        result = run("grey", "cut.png out.png");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("cut.png: "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" in IDAT at byte "), std::string::npos) << result.output;
        result = run("invert", "cut.png out.png");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("(chunk \"IDAT\", byte "), std::string::npos) << result.output;
    }

    static fs::path root;
    static bool installed;
    static std::string log;
};

fs::path LibraryInstallTest::root;
bool LibraryInstallTest::installed = true;
std::string LibraryInstallTest::log;

TEST_F(LibraryInstallTest, TheRuntimeAndDevelopmentPartsHoldWhatTheirPackagesShip)
{
    ASSERT_TRUE(installed) << log;
    const std::string real = "libpngmill.so." + version;
    EXPECT_EQ(FilesUnder(root / "runtime"),
              (std::set<std::string>{libdir + "/" + soname, libdir + "/" + real, "share/doc/libpngmill0/copyright",
                                     "share/doc/libpngmill0/changelog.gz"}));
    EXPECT_EQ(fs::read_symlink(root / "runtime" / libdir / soname), real);

    const std::set<std::string> development = FilesUnder(root / "development");
    for (const std::string& file : std::vector<std::string>{
             "include/pngmill/pngmill.h", "include/pngmill/pngmill.hpp", "include/pngmill/export.h", libdir + "/libpngmill.so",
          libdir + "/libpngmill.a", libdir + "/pkgconfig/pngmill.pc", libdir + "/cmake/pngmill/pngmill-config.cmake",
          libdir + "/cmake/pngmill/pngmill-config-version.cmake", libdir + "/cmake/pngmill/pngmill-targets.cmake",
          "share/doc/libpngmill-dev/copyright", "share/doc/libpngmill-dev/library.md",
          "share/doc/libpngmill-dev/examples/CMakeLists.txt", "share/doc/libpngmill-dev/examples/invert.c"}) {
        EXPECT_TRUE(development.count(file)) << file;
    }
    // The link the linker follows is the development part's; the library itself the runtime's.
    EXPECT_EQ(fs::read_symlink(root / "development" / libdir / "libpngmill.so"), soname);
    EXPECT_FALSE(development.count(libdir + "/" + real));
    // The headers installed are the tree's.
    EXPECT_EQ(ReadAll(Prefix() / "include/pngmill/pngmill.hpp"), ReadAll(QR_PUBLIC_HEADERS "/pngmill.hpp"));

    const CommandResult dynamic = RunCommand({"readelf", "-d", (Prefix() / libdir / soname).string()});
    EXPECT_NE(dynamic.output.find("Library soname: [" + soname + "]"), std::string::npos) << dynamic.output;
}

TEST_F(LibraryInstallTest, TheSharedLibraryExportsThePublicInterfaceAndNothingElse)
{
    ASSERT_TRUE(installed) << log;
    const CommandResult symbols =
        RunCommand({"nm", "-D", "--defined-only", "--demangle", (Prefix() / libdir / soname).string()});
    ASSERT_EQ(symbols.status, 0);

    // "0000000000012340 T pngmill::Decoder::Decode()@@PNGMILL_0", and the
    // version's own entry "0000000000000000 A PNGMILL_0".
    const std::regex line("[0-9a-f]+ ([A-Za-z]) (.*?)(@@?([A-Za-z0-9_.]+))?");
    const std::regex ours("pngmill_[a-z0-9_]+|pngmill::.*|(typeinfo|typeinfo name|vtable) for pngmill::[A-Za-z]+");
    std::set<std::string> functionsOfC;
    std::set<std::string> exported;
    std::istringstream lines(symbols.output);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        if (parts[1] == "A" && parts[2] == "PNGMILL_0") continue;
        EXPECT_TRUE(std::regex_match(parts[2].str(), ours)) << "exported but no part of the interface: " << text;
        EXPECT_EQ(parts[4], "PNGMILL_0") << text;
        exported.insert(parts[2]);
        if (parts[2].str().rfind("pngmill_", 0) == 0) functionsOfC.insert(parts[2]);
    }

    // Every function the C header declares, and those alone.
    std::set<std::string> declared;
    const std::string header = ReadAll(Prefix() / "include/pngmill/pngmill.h");
    const std::regex declaration("PNGMILL_API[^;(]*\\b(pngmill_[a-z0-9_]+)\\(");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1]);
    }
    EXPECT_GT(declared.size(), 30u);
    EXPECT_EQ(functionsOfC, declared);

    // The C++ interface's entry points, and the error's type, which a
    // program's catch must match.
    for (const std::string prefix :
         {"pngmill::Version()", "pngmill::ErrorText(", "pngmill::DecodeImage(", "pngmill::Decoder::Decoder(pngmill::Reader&",
          "pngmill::Decoder::DecodeRows(", "pngmill::Encode(", "pngmill::EncodeToMemory(", "pngmill::Encoder::WriteRow(",
          "pngmill::Image::Image(", "pngmill::Error::Error(", "typeinfo for pngmill::Error"}) {
        const bool found = std::any_of(exported.begin(), exported.end(),
                                       [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
        EXPECT_TRUE(found) << prefix;
    }
    // What the decoder holds inside stays inside.
    for (const std::string& name : exported) EXPECT_EQ(name.find("::State"), std::string::npos) << name;

    // zlib and ISA-L are linked, not carried.
    const CommandResult dynamic = RunCommand({"readelf", "-d", (Prefix() / libdir / soname).string()});
    EXPECT_NE(dynamic.output.find("Shared library: [libz.so.1]"), std::string::npos) << dynamic.output;
    EXPECT_NE(dynamic.output.find("Shared library: [libisal.so.2]"), std::string::npos) << dynamic.output;
}

TEST_F(LibraryInstallTest, TheExamplesBuildWithPkgConfigAndRun)
{
    ASSERT_TRUE(installed) << log;
    const fs::path built = root / "with pkg-config";
    fs::create_directories(built);
    const std::string pkgConfig = "PKG_CONFIG_PATH=" + Quote((Prefix() / libdir / "pkgconfig").string()) + " pkg-config";

    const CommandResult modversion = Shell(pkgConfig + " --modversion pngmill");
    EXPECT_EQ(modversion.output, version + "\n");
    // Linking the static library needs its dependencies as well.
    const CommandResult privateLibs = Shell(pkgConfig + " --static --libs pngmill");
    EXPECT_NE(privateLibs.output.find("-lz"), std::string::npos) << privateLibs.output;
    EXPECT_NE(privateLibs.output.find("-lisal"), std::string::npos) << privateLibs.output;

    // The flags as a Makefile's $(shell pkg-config …) hands them to sh.
    const auto compile = [&](const std::string& compiler, const std::string& source, const std::string& flags) {
        const std::string name = fs::path(source).stem().string();
        return Shell("eval \"set -- $(" + pkgConfig + " --cflags --libs pngmill)\" && exec " + compiler + " " + flags +
                     " " + Quote(std::string(QR_EXAMPLES_DIR "/") + source) + " -o " + Quote((built / name).string()) +
                     " \"$@\"");
    };
    for (const char* source : {"decode.cpp", "encode.cpp", "grey.cpp", "threads.cpp"}) {
        const CommandResult result = compile(QR_CXX_COMPILER, source, "-std=c++20 -Wall -Wextra -Werror -pthread");
        ASSERT_EQ(result.status, 0) << source << "\n" << result.output;
    }
    const CommandResult result = compile(QR_C_COMPILER, "invert.c", "-std=c99 -Wall -Wextra -pedantic -Werror");
    ASSERT_EQ(result.status, 0) << result.output;

    // They run with the installed library, not with one of the build tree.
    const CommandResult ldd = Shell("LD_LIBRARY_PATH=" + Quote((Prefix() / libdir).string()) + " ldd " +
                                    Quote((built / "decode").string()));
    EXPECT_NE(ldd.output.find(soname + " => " + (Prefix() / libdir / soname).string()), std::string::npos) << ldd.output;
    RunExamples(built, true);
}

// The examples' own CMakeLists.txt, as a project of a user's: configured
// against the prefix, built, and run without any search path set.
class FindPackageTest : public LibraryInstallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FindPackageTest, TheExamplesBuildWithFindPackageAndRun)
{
    ASSERT_TRUE(installed) << log;
    const bool linkStatically = GetParam();
    const fs::path built = root / (linkStatically ? "find_package static" : "find_package shared");
    const CommandResult configured = RunCommand({QR_CMAKE_COMMAND, "-S", QR_EXAMPLES_DIR, "-B", built.string(), "-G",
                                                 QR_CMAKE_GENERATOR, "-DCMAKE_BUILD_TYPE=Release",
                                                 "-DCMAKE_PREFIX_PATH=" + Prefix().string(),
                                                 "-DCMAKE_C_COMPILER=" QR_C_COMPILER, "-DCMAKE_CXX_COMPILER=" QR_CXX_COMPILER,
                                                 "-DCMAKE_C_FLAGS=-Wall -Wextra -pedantic -Werror",
                                                 "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror",
                                                 std::string("-DPNGMILL_STATIC=") + (linkStatically ? "ON" : "OFF")});
    ASSERT_EQ(configured.status, 0) << configured.output;
    const CommandResult compiled = RunCommand({QR_CMAKE_COMMAND, "--build", built.string()});
    ASSERT_EQ(compiled.status, 0) << compiled.output;

    for (const char* example : {"decode", "invert"}) {
        const CommandResult dynamic = RunCommand({"readelf", "-d", (built / example).string()});
        EXPECT_EQ(dynamic.output.find("[" + soname + "]") != std::string::npos, !linkStatically) << dynamic.output;
    }
    RunExamples(built, false);
}

INSTANTIATE_TEST_SUITE_P(SharedAndStatic, FindPackageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Static" : "Shared"; });

}  // namespace
