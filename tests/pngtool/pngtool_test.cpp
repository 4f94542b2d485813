// pngtool as a user runs it: its output, its files and its exit status,
// with what it writes read back through the library's public interface.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pngmill/pngmill.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/png_bytes.h"
#include "support/pngsuite.h"

namespace {

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::operator+;

// Starts the built pngtool as a child process and judges it by its exit status, its two output
// streams and the files it leaves. Pngtool does the running; tests give it suite files or images
// made by Fixture and SimplePng, mostly in a folder from Scratch, and read the results back with
// Decode. Pixels are compared as 16-bit RGBA where the colour type may change, and metadata
// through Carried for the same reason. Tests that write files use scratch folders of different
// names, and those that need PngSuite begin with REQUIRE_PNGSUITE.
struct ToolRun {
    // Stays -1 when the pipes cannot be made or the child is ended by a signal; 127 means that
    // execv failed.
    int status = -1;
    std::string out;
    std::string err;
    // Counts what came on standard output even where out keeps just the beginning.
    std::size_t outBytes = 0;
    // The child's peak resident memory, in kilobytes as Linux reports it.
    long maxRssKb = 0;
};

// Callers fill this by position, as in {"", false, true}, so a new field belongs at the end.
struct RunOptions {
    // When empty, the child finds its standard input at its end at once.
    std::string input;      // standard input
    bool asNobody = false;  // through setpriv, as the user nobody
    // Standard output counted, its first bytes kept: a child's peak memory
    // counts the pages it shares with this process when it is forked.
    bool countOutput = false;
};

bool Root()
{
    return ::geteuid() == 0;
}

// Only root may change to another user, and the names must be the ones Pngtool passes to setpriv.
// The group nogroup is missing on some systems, so it is looked up as well.
bool CanRunAsNobody()
{
    return Root() && ::access("/usr/bin/setpriv", X_OK) == 0 && ::getpwnam("nobody") != nullptr && ::getgrnam("nogroup") != nullptr;
}

// Runs pngtool with the arguments, no shell between; standard input from
// options.input, standard output and error kept apart.
ToolRun Pngtool(const std::vector<std::string>& args, const RunOptions& options = {})
{
    // A child may exit without reading its input. Writing to it then fails with EPIPE, which the
    // loop below handles, instead of ending the test program. The ignored signal is passed on
    // through exec, so the child runs with it ignored too.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    std::vector<std::string> argv;
    // setpriv changes the user and then executes the tool in the same process, so the status and
    // memory collected at the end are still those of this child.
    if (options.asNobody) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.push_back(PNGTOOL_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The copies on 0, 1 and 2 are enough. If the child kept in[1], the write end of its own
        // input, it would not see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        // execv wants a null-terminated array of pointers; these point into the strings of argv,
        // which live until the program is replaced.
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ToolRun run;
    std::size_t written = 0;
    // -1 once closed. poll passes over a negative descriptor, so the array below can keep its
    // shape.
    int inFd = in[1];
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    // The three streams are served in one loop, so output is taken while input is still being
    // sent. Sending all the input first would leave a child whose output pipe is full waiting for
    // a reader.
    while (outOpen || errOpen || inFd >= 0) {
        // Built anew in each round, so that revents are 0 and a poll that times out or is
        // interrupted leads to no read or write.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        ::poll(fds, 3, 1000);
        char buffer[65536];
        // Once the child has closed its end and nothing is left, POLLHUP comes without POLLIN. The
        // read then returns 0, which is what ends the stream here.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                outOpen = false;
            } else {
                run.outBytes += static_cast<std::size_t>(got);
                // Blocks are added whole until 4096 bytes or more are held, so at most 4095 +
                // 65536 bytes are kept. A longer output would raise this process's memory and with
                // it the peak counted for later children.
                if (!options.countOutput || run.out.size() < 4096) run.out.append(buffer, static_cast<std::size_t>(got));
            }
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = ::read(err[0], buffer, sizeof buffer);
            if (got <= 0) errOpen = false;
            else run.err.append(buffer, static_cast<std::size_t>(got));
        }
        // POLLERR tells that the reading end is gone; the write that follows fails and the
        // descriptor is closed.
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(inFd, options.input.data() + written, std::min<std::size_t>(65536, options.input.size() - written));
            if (put > 0) written += static_cast<std::size_t>(put);
            // Closing after the last byte is what lets a child that reads to the end of its input
            // go on.
            if (put <= 0 || written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // wait4 gives the usage of this child alone, whereas getrusage for children would give the
    // largest of all that were run before.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

// Byte for byte, zeros included, so binary files can go through the strings of ToolRun and
// RunOptions.
std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Empties the folder first, so files of an earlier run cannot make a test pass. A second call with
// the same name deletes what the first one's user wrote; call it once and keep the path.
fs::path Scratch(const std::string& name)
{
    const fs::path folder = fs::path(QR_BINARY_DIR) / "test-scratch" / "pngtool" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// In PngSuite the names of the deliberately broken files begin with x. The list is sorted because
// a directory is listed in no fixed order, and tests use good[0] and good[1].
std::vector<std::string> GoodSuiteFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(testpng::PngSuiteDir())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The other half of the suite, chosen by the same first letter.
std::vector<std::string> BrokenSuiteFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(testpng::PngSuiteDir()))
        if (entry.path().extension() == ".png" && entry.path().filename().string()[0] == 'x') files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The image as the public decoder gives it, with its metadata.
struct Decoded {
    pngmill::Header header;
    pngmill::Metadata metadata;
    std::vector<std::uint8_t> file;    // rows of the file's own format
    std::vector<std::uint8_t> rgba16;  // 16-bit RGBA, no gamma applied
};

// Uses two decoders, since the format is fixed when one is constructed. A file that does not
// decode throws, which fails the calling test unless it is caught.
Decoded Decode(const Bytes& png)
{
    Decoded d;
    {
        pngmill::DecodeOptions options;
        options.format = pngmill::Format::File;
        pngmill::Decoder decoder(png, options);
        const pngmill::Image image = decoder.Decode();
        // Header and metadata are taken after the image, when chunks that follow the image data
        // can have been read as well.
        d.header = decoder.ReadHeader();
        d.metadata = decoder.GetMetadata();
        // Copied, because the image goes away at the end of this block.
        d.file.assign(image.Pixels().begin(), image.Pixels().end());
    }
    pngmill::DecodeOptions options;
    options.format = pngmill::Format::Rgba16;
    pngmill::Decoder decoder(png, options);
    const pngmill::Image image = decoder.Decode();
    d.rgba16.assign(image.Pixels().begin(), image.Pixels().end());
    return d;
}

// The texts and kept chunks of metadata, without the chunks a change of
// colour type converts.
pngmill::Metadata Carried(pngmill::Metadata m)
{
    // The argument is a copy, so the caller's metadata stays whole. Palette and transparency
    // depend on the colour type and may rightly differ after a reduction.
    m.palette.clear();
    m.transparency.reset();
    // By the PNG standard the layout of both chunks depends on the colour type: bKGD holds three
    // samples for RGB and one for grey.
    std::erase_if(m.chunks, [](const pngmill::RawChunk& c) {
        // The type is four characters without a terminator, so the length has to be given.
        const std::string_view type(c.type.data(), 4);
        return type == "bKGD" || type == "sBIT";
    });
    // "Before the palette" means nothing in a file that has none. Both sides of a comparison are
    // moved to the same place, so that gaining or losing a palette does not count as a change.
    for (pngmill::Text& text : m.texts)
        if (text.place == pngmill::Place::BeforePalette) text.place = pngmill::Place::BeforeImageData;
    for (pngmill::RawChunk& chunk : m.chunks)
        if (chunk.place == pngmill::Place::BeforePalette) chunk.place = pngmill::Place::BeforeImageData;
    return m;
}

// --- info ----------------------------------------------------------------------------

TEST(PngtoolInfo, DescribesEachFileAndReadsStandardInput)
{
    REQUIRE_PNGSUITE();
    const std::string palette = testpng::SuiteFile("tbbn3p08.png");
    const std::string plain = testpng::SuiteFile("f00n2c08.png");
    const std::string paletteBlock =
        "width: 32\nheight: 32\nbit-depth: 8\ncolour-type: 3\ninterlace: 0\ntransparency: color-key\n"
        "gamma: 1.0\nchunks: IHDR gAMA PLTE tRNS bKGD IDAT IEND\n";
    const ToolRun one = Pngtool({"info", palette});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, paletteBlock);

    // Several files: each block named, apart by an empty line.
    const ToolRun two = Pngtool({"info", palette, plain});
    EXPECT_EQ(two.status, 0) << two.err;
    // Cut just behind the first empty line, which leaves the whole first block and its separator;
    // the match is therefore exact, not a search for parts.
    EXPECT_EQ(two.out.substr(0, two.out.find("\n\n") + 2), "file: " + palette + "\n" + paletteBlock + "\n");
    EXPECT_NE(two.out.find("file: " + plain + "\n"), std::string::npos);
    EXPECT_NE(two.out.find("gamma: none\n"), std::string::npos);

    // "-" through a pipe (which cannot seek) reads as the file does, for a
    // file with chunks the decoder only keeps (cHRM) and image data in
    // many chunks; the chunk list shows each chunk the file has.
    for (const char* name : {"ccwn2c08.png", "oi9n2c16.png", "g04n3p04.png"}) {
        const ToolRun direct = Pngtool({"info", testpng::SuiteFile(name)});
        // A single input gets no "file:" line, so the output for the pipe and for the path can be
        // equal in full.
        const ToolRun piped = Pngtool({"info", "-"}, {AsText(testpng::ReadFile(testpng::SuiteFile(name)))});
        EXPECT_EQ(piped.status, 0) << name << piped.err;
        EXPECT_EQ(piped.out, direct.out) << name;
    }
    EXPECT_NE(Pngtool({"info", testpng::SuiteFile("ccwn2c08.png")}).out.find("chunks: IHDR gAMA cHRM IDAT IEND\n"), std::string::npos);
    EXPECT_NE(Pngtool({"info", testpng::SuiteFile("g04n3p04.png")}).out.find("gamma: 0.45\n"), std::string::npos);

    // A broken file among good ones: the good are described, the broken
    // named with the library's message, and the status says so.
    const std::string broken = testpng::SuiteFile("xcsn0g01.png");
    // The broken file stands in the middle, so the last one is described only if the tool goes on
    // after a failure.
    const ToolRun mixed = Pngtool({"info", plain, broken, palette});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find("file: " + plain), std::string::npos);
    EXPECT_NE(mixed.out.find("file: " + palette), std::string::npos);
    EXPECT_EQ(mixed.out.find("file: " + broken), std::string::npos);
    // Compared in full: one line and nothing more for the whole run. The byte given is where the
    // failing chunk begins, at its length field.
    EXPECT_EQ(mixed.err, broken + ": " + pngmill::ErrorText(pngmill::ErrorCode::InvalidCrc) + " (IDAT chunk at byte 152)\n");
}

TEST(PngtoolInfo, JsonHasTheHeaderChunksTextsAndErrors)
{
    REQUIRE_PNGSUITE();
    const ToolRun run = Pngtool({"info", "--json", testpng::SuiteFile("g04n3p04.png"), testpng::SuiteFile("xcsn0g01.png")});
    EXPECT_EQ(run.status, 1);
    // With --json each file gives one line, so the first newline separates the good file's object
    // from the broken one's.
    const std::size_t lineEnd = run.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << run.out;
    const std::string first = run.out.substr(0, lineEnd);
    const std::string second = run.out.substr(lineEnd + 1);
    // gAMA's offset follows from IHDR's: 8 + 4 + 4 + 13 + 4 = 33.
    for (const char* part : {"\"header\":{\"width\":32,\"height\":32,\"bit_depth\":4,\"colour_type\":3,",
                             "\"transparency\":\"none\"", "\"gamma\":0.45,", "\"palette_entries\":",
                             "\"chunks\":[{\"type\":\"IHDR\",\"size\":13,\"offset\":8},{\"type\":\"gAMA\",\"size\":4,\"offset\":33},"})
        EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first.back(), '}');
    EXPECT_NE(second.find("\"error\":{\"message\":\"a chunk's CRC is wrong, or the file ends inside a chunk\",\"chunk\":\"IDAT\","
                          "\"offset\":152}"),
              std::string::npos)
        << second;

    // Texts: Latin-1 as UTF-8, iTXt's UTF-8 as it is and its bytes that are
    // not UTF-8 replaced, quotes and control characters escaped.
    static const char latin1[] = "Caf\xE9\0na\xEFve \"quoted\"\x01\ttab";
    // After the keyword and its zero come the compression flag and method, both 0 here, then the
    // language, the translated keyword and the text. The byte 0xFF cannot occur in UTF-8.
    static const char utf8[] = "Title\0\0\0fr\0Titre\0\xC3\xA9t\xC3\xA9 \xFF end";
    // The arrays contain zeros, so the length is taken from sizeof, less the terminator that the
    // compiler adds. A string made from the pointer alone would stop after the keyword.
    const Bytes latin1Text = AsBytes(std::string(latin1, sizeof latin1 - 1));
    const Bytes itxt = AsBytes(std::string(utf8, sizeof utf8 - 1));
    const fs::path file = Scratch("json") / "texts.png";
    testpng::WriteFile(file.string(), testpng::SimplePng(testpng::IhdrData(1, 1, 8, 0), {0, 0},
                                                         {testpng::Chunk("tEXt", latin1Text), testpng::Chunk("iTXt", itxt)}));
    const ToolRun texts = Pngtool({"info", "--json", file.string()});
    EXPECT_EQ(texts.status, 0) << texts.err;
    EXPECT_NE(texts.out.find("{\"chunk\":\"tEXt\",\"keyword\":\"Caf\xC3\xA9\",\"text\":\"na\xC3\xAFve \\\"quoted\\\"\\u0001\\ttab\"}"),
              std::string::npos)
        << texts.out;
    // EF BF BD is U+FFFD, the replacement character, in place of the one bad byte; the text around
    // it stays.
    EXPECT_NE(texts.out.find("{\"chunk\":\"iTXt\",\"keyword\":\"Title\",\"language\":\"fr\",\"translated_keyword\":\"Titre\","
                             "\"compressed\":false,\"text\":\"\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD end\"}"),
              std::string::npos)
        << texts.out;
    EXPECT_NE(texts.out.find("\"gamma\":null"), std::string::npos);
}

// --- check ---------------------------------------------------------------------------

TEST(PngtoolCheck, TellsEachFilesOutcomeOnOneLine)
{
    REQUIRE_PNGSUITE();
    const std::vector<std::string> good = GoodSuiteFiles();
    const std::vector<std::string> broken = BrokenSuiteFiles();
    // Lower bounds, so that an incomplete suite folder fails here instead of letting the loops
    // below pass on a few files.
    ASSERT_GT(good.size(), 150u);
    ASSERT_GT(broken.size(), 10u);
    std::vector<std::string> args{"check"};
    args.insert(args.end(), good.begin(), good.end());
    const ToolRun allGood = Pngtool(args);
    EXPECT_EQ(allGood.status, 0) << allGood.out;
    // One line per file: as many newlines as names were passed.
    EXPECT_EQ(static_cast<std::size_t>(std::count(allGood.out.begin(), allGood.out.end(), '\n')), good.size());
    EXPECT_NE(allGood.out.find(testpng::SuiteFile("basn3p04.png") + ": OK (32x32, 4-bit palette, not interlaced, "),
              std::string::npos);

    // Each broken file fails on its own line, between good ones.
    for (const std::string& file : broken) {
        const ToolRun run = Pngtool({"check", good[0], file, good[1]});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
        EXPECT_NE(run.out.find(file + ": FAILED: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(good[1] + ": OK ("), std::string::npos) << run.out;
        // --quiet leaves out files that pass. The good file comes first on the command line, yet
        // the output must begin with the broken one; rfind with position 0 asks whether it starts
        // so.
        const ToolRun quiet = Pngtool({"check", "--quiet", good[0], file});
        EXPECT_EQ(quiet.out.rfind(file + ": FAILED: ", 0), 0u) << quiet.out;
    }

    // A chunk the decoder passes over unread: image data after the last
    // row, with a wrong CRC. info reads the image; check finds the fault.
    const Bytes raw = {0, 7, 0, 9};
    // By now the zlib stream in the IDAT before is complete and both rows are there, so these
    // three bytes are not needed for any pixel.
    Bytes extra = testpng::Chunk("IDAT", {1, 2, 3});
    // The last byte of a chunk belongs to its CRC; changing one bit of it leaves length, type and
    // data as they were.
    extra.back() ^= 1;
    const Bytes png = testpng::Signature() + testpng::Chunk("IHDR", testpng::IhdrData(1, 2, 8, 0)) +
                      testpng::Chunk("IDAT", testpng::Compress(raw)) + extra + testpng::Chunk("IEND", {});
    const fs::path folder = Scratch("check");
    testpng::WriteFile((folder / "leftover.png").string(), png);
    EXPECT_EQ(Pngtool({"info", (folder / "leftover.png").string()}).status, 0);
    const ToolRun leftover = Pngtool({"check", (folder / "leftover.png").string()});
    EXPECT_EQ(leftover.status, 1);
    // Counted from the end, so the size of the compressed rows need not be known: the empty IEND
    // takes 12 bytes and the extra chunk 3 + 12 = 15.
    const std::size_t extraAt = png.size() - 12 - extra.size();
    EXPECT_EQ(leftover.out, (folder / "leftover.png").string() + ": FAILED: " +
                                pngmill::ErrorText(pngmill::ErrorCode::InvalidCrc) + " (IDAT chunk at byte " +
                                std::to_string(extraAt) + ")\n");
    // Through a pipe as well, where nothing can be passed over by seeking.
    const ToolRun piped = Pngtool({"check", "-"}, {AsText(png)});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.out.find("(standard input): FAILED: "), std::string::npos) << piped.out;

    // Bytes after IEND are told, not failed.
    testpng::WriteFile((folder / "trailing.png").string(), testpng::ReadFile(good[0]) + Bytes{1, 2, 3});
    const ToolRun trailing = Pngtool({"check", (folder / "trailing.png").string()});
    EXPECT_EQ(trailing.status, 0);
    EXPECT_NE(trailing.out.find(", 3 bytes after IEND)"), std::string::npos) << trailing.out;

    // --strict fails an ancillary chunk that cannot be; by default it passes.
    testpng::WriteFile((folder / "short-gamma.png").string(),
                       testpng::SimplePng(testpng::IhdrData(1, 1, 8, 0), {0, 0}, {testpng::Chunk("gAMA", {0, 1, 2})}));
    // The standard gives gAMA 4 bytes and this one has 3. The image does not need the chunk, so
    // the run without --strict passes.
    EXPECT_EQ(Pngtool({"check", (folder / "short-gamma.png").string()}).status, 0);
    const ToolRun strict = Pngtool({"check", "--strict", (folder / "short-gamma.png").string()});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.out.find(std::string(": FAILED: ") + pngmill::ErrorText(pngmill::ErrorCode::InvalidChunk) + " (gAMA chunk"),
              std::string::npos)
        << strict.out;
}

// --- convert -------------------------------------------------------------------------

TEST(PngtoolConvert, KeepsEverySampleAndChunkOverTheSuite)
{
    REQUIRE_PNGSUITE();
    const fs::path folder = Scratch("convert");
    std::size_t sourceBytes = 0, defaultBytes = 0, optimizedBytes = 0;
    // Kept to be compared with the files of the batch run, which takes its output names from the
    // same file names.
    std::map<std::string, Bytes> optimizedOf;  // by file name
    for (const std::string& file : GoodSuiteFiles()) {
        const Bytes source = testpng::ReadFile(file);
        const Decoded in = Decode(source);
        // Both output paths are used again for each source, so the results are read back before
        // the next turn overwrites them.
        const std::string plainOut = (folder / "plain.png").string();
        const std::string optimizedOut = (folder / "optimized.png").string();
        const ToolRun plain = Pngtool({"convert", file, plainOut});
        ASSERT_EQ(plain.status, 0) << file << plain.err;
        const ToolRun optimized = Pngtool({"convert", "--optimize", file, optimizedOut});
        ASSERT_EQ(optimized.status, 0) << file << optimized.err;
        const Bytes plainBytes = testpng::ReadFile(plainOut);
        // The contents for this source; the name without the underscore is the running total over
        // the suite.
        const Bytes optimizedBytes_ = testpng::ReadFile(optimizedOut);

        // By default: the same colour type, depth, rows and metadata, and the
        // very bytes of the library's default encoding.
        const Decoded p = Decode(plainBytes);
        EXPECT_EQ(p.header, in.header) << file;
        EXPECT_TRUE(p.file == in.file) << file;
        EXPECT_TRUE(p.rgba16 == in.rgba16) << file;
        EXPECT_TRUE(p.metadata == in.metadata) << file;
        // Format::File says only that the rows are as in the file, so colour type and depth are
        // passed along from the header.
        pngmill::ImageView view{in.file.data(), in.header.width, in.header.height, 0, pngmill::Format::File, in.header.colorType,
                                in.header.bitDepth};
        pngmill::EncodeOptions defaults;
        // convert keeps the source's interlacing, while the encoder would not learn of it from the
        // view; without this, interlaced sources would compare unequal.
        defaults.interlace = in.header.interlace != 0;
        // Equality of bytes is stricter than equality of pixels: it also pins the filters, the
        // compression and the chunk layout to the library's defaults.
        EXPECT_TRUE(plainBytes == pngmill::EncodeToMemory(view, defaults, in.metadata)) << file;

        // Optimized: the same pixels, no larger, the metadata carried.
        const Decoded o = Decode(optimizedBytes_);
        // Held against the 16-bit RGBA rows, since the file's own rows differ once the colour type
        // or depth is reduced.
        EXPECT_TRUE(o.rgba16 == in.rgba16) << file;
        EXPECT_LE(optimizedBytes_.size(), plainBytes.size()) << file;
        EXPECT_LE(optimizedBytes_.size(), source.size()) << file;
        EXPECT_EQ(o.header.interlace, in.header.interlace) << file;
        EXPECT_TRUE(Carried(o.metadata) == Carried(in.metadata)) << file;
        sourceBytes += source.size();
        defaultBytes += plainBytes.size();
        optimizedBytes += optimizedBytes_.size();
        optimizedOf[fs::path(file).filename().string()] = optimizedBytes_;
    }
    // For the reader of the log only; no test rests on these totals.
    std::printf("PngSuite: %zu bytes, %zu by default, %zu optimized\n", sourceBytes, defaultBytes, optimizedBytes);

    // All of them in one call, several at once on four threads: each file
    // just as it came from a call of its own.
    const fs::path batch = folder / "batch";
    fs::create_directories(batch);
    std::vector<std::string> args = {"convert", "--optimize", "--threads", "4", "--out-dir", batch.string()};
    const std::vector<std::string> files = GoodSuiteFiles();
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun all = Pngtool(args);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    for (const auto& [name, expected] : optimizedOf) {
        ASSERT_TRUE(fs::exists(batch / name)) << name;
        // Equal bytes show that neither the number of threads nor the other files in the call have
        // a say in the result.
        EXPECT_TRUE(testpng::ReadFile((batch / name).string()) == expected) << name;
    }
    // The count finds what the loop above cannot: files in the folder that are not expected there.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(batch), fs::directory_iterator())), optimizedOf.size());
}

// An image of pixels given as 16-bit RGBA, written as the colour type
// and depth given (each sample scaled down exactly).
Bytes Fixture(const std::vector<std::array<std::uint16_t, 4>>& pixels, std::uint32_t width, pngmill::ColorType type,
              std::uint8_t depth, const pngmill::Metadata& metadata = {})
{
    // The number of pixels must be a multiple of width, as a last row that is not full would be
    // dropped from the height.
    const std::uint32_t height = static_cast<std::uint32_t>(pixels.size() / width);
    pngmill::Header header{width, height, depth, type, 0, 0, 0};
    // A sample takes one byte, or two at depth 16, and is not packed further, so depth must be 8
    // or 16. The type must be one other than Palette, since no index is worked out.
    std::vector<std::uint8_t> rows(pngmill::RowBytes(header, pngmill::Format::File) * height);
    const unsigned channels = type == pngmill::ColorType::Rgba ? 4 : type == pngmill::ColorType::Rgb ? 3
                              : type == pngmill::ColorType::GreyAlpha ? 2 : 1;
    // At depth 8 the step is 65535 / 255 = 257, so 4369 gives 17. The division rounds down: 8000
    // gives 31. A fixture that is to keep its value exactly needs multiples of 257.
    const std::uint32_t step = depth == 16 ? 1 : 65535u / ((1u << depth) - 1);
    std::size_t sample = 0;
    for (const auto& p : pixels) {
        for (unsigned c = 0; c < channels; ++c) {
            // Grey is taken from the first of the four samples, and for GreyAlpha the second
            // channel is the fourth sample, the alpha.
            const std::uint32_t v = (type == pngmill::ColorType::GreyAlpha && c == 1 ? p[3] : p[c]) / step;
            if (depth == 16) {
                // Rows in the file's own format have 16-bit samples with the high byte first, as
                // PNG stores them.
                rows[2 * sample] = static_cast<std::uint8_t>(v >> 8);
                rows[2 * sample + 1] = static_cast<std::uint8_t>(v);
            } else {
                rows[sample] = static_cast<std::uint8_t>(v);
            }
            ++sample;
        }
    }
    pngmill::ImageView view{rows.data(), width, height, 0, pngmill::Format::File, type, depth};
    return pngmill::EncodeToMemory(view, {}, metadata);
}

// Expects a type of at least four characters, of which four are copied. The place is left at its
// default.
pngmill::RawChunk Raw(const char* type, std::vector<std::uint8_t> data)
{
    pngmill::RawChunk chunk;
    std::memcpy(chunk.type.data(), type, 4);
    chunk.data = std::move(data);
    return chunk;
}

// Each case names the colour type and depth that --optimize must arrive at, whether reduced or
// kept, and all must give the same 16-bit RGBA pixels as before.
TEST(PngtoolConvert, OptimizeReducesOnlyWhereEveryPixelStays)
{
    using pngmill::ColorType;
    // 64 × 64 pixels of n colours in a noisy order (so that the smaller
    // form is also the smaller file), from a colour function.
    const auto pattern = [](int n, auto colour) {
        std::vector<std::array<std::uint16_t, 4>> pixels;
        // A fixed seed gives the same image in each run, so the expected type does not depend on
        // chance.
        std::uint32_t state = 12345;
        for (int i = 0; i < 64 * 64; ++i) {
            state = state * 1103515245u + 12345u;
            // The low bits of such a generator repeat after few steps, so the colour is drawn from
            // the upper half.
            pixels.push_back(colour(static_cast<int>((state >> 16) % static_cast<std::uint32_t>(n))));
        }
        return pixels;
    };
    // Multiplying by 257 writes a byte into both halves of 16 bits, so nothing is lost at 8 bits.
    // In the first case v is multiplied by 17 as well: 3 gives 51 and then 13107, or 0x3333, which
    // 4 bits hold exactly.
    const auto grey = [](int v) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v * 257), static_cast<std::uint16_t>(v * 257), static_cast<std::uint16_t>(v * 257), 65535}; };
    // With 60 colours v reaches 59, so the red of 59 * 4 = 236 still fits a byte. 60 colours are
    // more than the 16 that 4-bit indexes can name, hence the 8-bit palette.
    const auto colours = [](int v) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v * 4 * 257), static_cast<std::uint16_t>((255 - v) * 257), static_cast<std::uint16_t>(v * 257), 65535}; };
    // Alpha goes from 0 for v = 0 in steps of 40 and wraps at 256, so 7 gives 24. The 13
    // combinations of colour and alpha fit into 4-bit indexes.
    const auto translucent = [](int v) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v * 257), 0, static_cast<std::uint16_t>(v * 257), static_cast<std::uint16_t>((v * 40 % 256) * 257)}; };
    // The two bytes of a sample differ for many values, such as 203, which is 0x00CB, so 8 bits
    // would lose something. The largest, 299 * 200 + 3 = 59803, fits 16 bits.
    const auto greyWide = [](int v) { const auto g = static_cast<std::uint16_t>(v * 200 + 3); return std::array<std::uint16_t, 4>{g, g, g, 65535}; };
    // Red and green wrap at 65536 for large v, which does no harm here. Blue is 7 throughout, or
    // 0x0007, and that alone rules out 8 bits; the unequal channels rule out grey.
    const auto wide = [](int v) { return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v * 1000 + 1), static_cast<std::uint16_t>(v * 999), 7, 65535}; };
    pngmill::Metadata withBackground;
    withBackground.gamma = 45455;
    // Six bytes, a two-byte sample each for red, green and blue, as the standard lays bKGD out for
    // RGB; the reduced file must hold it in grey's layout.
    withBackground.chunks.push_back(Raw("bKGD", {0, 0, 0, 0, 0, 0}));  // black, at the source's depth
    withBackground.chunks.push_back(Raw("sBIT", {8, 8, 8}));
    // By the standard an ICC profile has to suit the image's colour type, so one made for RGB
    // would no longer fit after a change to grey.
    pngmill::Metadata withProfile;
    withProfile.chunks.push_back(Raw("iCCP", {'p', 0, 0, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    pngmill::Metadata withUnsafe;
    // A capital fourth letter marks a chunk as unsafe to copy: its contents may depend on the
    // image's critical data. Not knowing the chunk, the tool has to leave the type as it is.
    withUnsafe.chunks.push_back(Raw("prVT", {1, 2, 3}));
    struct Case {
        const char* name;
        Bytes png;
        ColorType type;    // what --optimize gives
        std::uint8_t depth;
    } cases[] = {
        {"grey RGB to 4-bit grey", Fixture(pattern(16, [&](int v) { return grey(v * 17); }), 64, ColorType::Rgb, 8, withBackground), ColorType::Grey, 4},
        {"16-bit grey whose bytes are equal to 8-bit", Fixture(pattern(200, grey), 64, ColorType::Grey, 16), ColorType::Grey, 8},
        {"opaque RGBA of 60 colours to a palette", Fixture(pattern(60, colours), 64, ColorType::Rgba, 8), ColorType::Palette, 8},
        {"translucent RGBA of 13 colours to a 4-bit palette", Fixture(pattern(13, translucent), 64, ColorType::Rgba, 16), ColorType::Palette, 4},
        {"16-bit RGB with full samples stays", Fixture(pattern(300, wide), 64, ColorType::Rgb, 16), ColorType::Rgb, 16},
        {"grey 16-bit RGB to 16-bit grey", Fixture(pattern(300, greyWide), 64, ColorType::Rgb, 16), ColorType::Grey, 16},
        {"an ICC profile keeps grey RGB in colour", Fixture(pattern(300, greyWide), 64, ColorType::Rgb, 16, withProfile), ColorType::Rgb, 16},
        {"an unknown unsafe chunk keeps the type", Fixture(pattern(16, grey), 64, ColorType::Rgba, 8, withUnsafe), ColorType::Rgba, 8},
    };
    const fs::path folder = Scratch("reduce");
    for (const Case& c : cases) {
        const fs::path in = folder / "in.png";
        const fs::path out = folder / "out.png";
        testpng::WriteFile(in.string(), c.png);
        const ToolRun run = Pngtool({"convert", "--optimize", in.string(), out.string()});
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        const Decoded before = Decode(c.png);
        const Decoded after = Decode(testpng::ReadFile(out.string()));
        EXPECT_TRUE(after.rgba16 == before.rgba16) << c.name;
        EXPECT_EQ(after.header.colorType, c.type) << c.name;
        EXPECT_EQ(after.header.bitDepth, c.depth) << c.name;
        EXPECT_TRUE(Carried(after.metadata) == Carried(before.metadata)) << c.name;
    }
    // bKGD and sBIT in the new colour type's terms.
    const Decoded reduced = [&] {
        // The loop has left the last case's files under these names, so the first case is written
        // and converted once more.
        testpng::WriteFile((folder / "in.png").string(), cases[0].png);
        Pngtool({"convert", "--optimize", (folder / "in.png").string(), (folder / "out.png").string()});
        return Decode(testpng::ReadFile((folder / "out.png").string()));
    }();
    ASSERT_EQ(reduced.metadata.chunks.size(), 2u);
    EXPECT_EQ(std::string(reduced.metadata.chunks[0].type.data(), 4) + std::string(reduced.metadata.chunks[1].type.data(), 4), "bKGDsBIT");
    // One two-byte sample is left of the three, as a grey image has a single channel.
    EXPECT_EQ(reduced.metadata.chunks[0].data, (std::vector<std::uint8_t>{0, 0}));
    // Three entries become one, and 8 significant bits are lowered to 4, as sBIT may not exceed
    // the depth of the samples.
    EXPECT_EQ(reduced.metadata.chunks[1].data, (std::vector<std::uint8_t>{4}));
    EXPECT_EQ(reduced.metadata.gamma, 45455u);
}

// A large image is searched on samples of its rows, its finalists then
// written whole; what is kept must be the finalist's file with every chunk.
TEST(PngtoolConvert, OptimizeOnALargeImageKeepsItsPixelsAndChunks)
{
    // 720 × 400 RGB (840 KB of rows): bands of colour with noise in them,
    // so that filters and levels differ.
    std::vector<std::array<std::uint16_t, 4>> pixels;
    std::uint32_t state = 99;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 720; ++x) {
            state = state * 1103515245u + 12345u;
            // One amount from 0 to 8 for both red and green of a pixel; blue is a plain diagonal
            // ramp.
            const int noise = static_cast<int>((state >> 16) % 9);
            // At x = 80, y = 50 with noise 3 the 8-bit values are 2 * 13 + 3 = 29, 2 * 29 + 3 = 61
            // and 130. The factor 257 comes last, so that Fixture gets these values back exactly.
            pixels.push_back({static_cast<std::uint16_t>(((x / 40) * 13 + noise) % 256 * 257),
                              static_cast<std::uint16_t>(((y / 25) * 29 + noise) % 256 * 257),
                              static_cast<std::uint16_t>((x + y) % 256 * 257), 65535});
        }
    pngmill::Metadata metadata;
    metadata.gamma = 45455;
    metadata.chunks.push_back(Raw("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'b', 'a', 'n', 'd', 's'}));
    // Of a type marked unsafe to copy, so this also covers carrying such a chunk through the
    // search on a large image.
    metadata.chunks.push_back(Raw("prVT", {1, 2, 3}));
    const Bytes png = Fixture(pixels, 720, pngmill::ColorType::Rgb, 8, metadata);
    const fs::path folder = Scratch("large-optimize");
    testpng::WriteFile((folder / "in.png").string(), png);
    const ToolRun run = Pngtool({"convert", "--optimize", (folder / "in.png").string(), (folder / "out.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes out = testpng::ReadFile((folder / "out.png").string());
    // Strictly smaller than the library's default encoding, which is what Fixture writes.
    EXPECT_LT(out.size(), png.size());
    const Decoded before = Decode(png);
    const Decoded after = Decode(out);
    EXPECT_TRUE(after.rgba16 == before.rgba16);
    EXPECT_TRUE(Carried(after.metadata) == Carried(before.metadata));
    EXPECT_EQ(after.metadata.gamma, 45455u);
}

// Many files into one folder: each under its own name, those that fail
// told by name and not written, the others written all the same; the
// input's own folder replaces each file in place.
TEST(PngtoolConvert, IntoAFolderEachUnderItsOwnName)
{
    // Squares of 6 × 6 pixels, 8 in each direction, so the largest samples are 7 * 8000 = 56000
    // and 7 * 9000 = 63000, both within 16 bits.
    std::vector<std::array<std::uint16_t, 4>> stripes;
    for (int i = 0; i < 48 * 48; ++i)
        stripes.push_back({static_cast<std::uint16_t>((i % 48 / 6) * 8000), static_cast<std::uint16_t>((i / 48 / 6) * 9000), 4000, 65535});
    const Bytes rgb = Fixture(stripes, 48, pngmill::ColorType::Rgb, 16);
    const Bytes rgba = Fixture(stripes, 48, pngmill::ColorType::Rgba, 8);
    // Noise: a file large enough to be searched on several threads, before
    // the small ones go several at once.
    std::vector<std::array<std::uint16_t, 4>> noise;
    std::uint32_t state = 7;
    for (int i = 0; i < 200 * 150; ++i) {
        state = state * 1103515245u + 12345u;
        // Three overlapping cuts of the same state, which Fixture brings down to 8 bits.
        noise.push_back({static_cast<std::uint16_t>(state >> 16), static_cast<std::uint16_t>(state >> 8), static_cast<std::uint16_t>(state), 65535});
    }
    const Bytes large = Fixture(noise, 200, pngmill::ColorType::Rgb, 8);
    // Guards the premise of the test: if the noise ever compressed below 64 KB, the file would no
    // longer stand for a large one.
    ASSERT_GT(large.size(), 64u << 10);
    const fs::path folder = Scratch("into-folder");
    // One source lies a folder deeper, to show that the output takes just the last part of the
    // path.
    fs::create_directories(folder / "in" / "deeper");
    fs::create_directories(folder / "out");
    testpng::WriteFile((folder / "in" / "rgb.png").string(), rgb);
    testpng::WriteFile((folder / "in" / "deeper" / "rgba.png").string(), rgba);
    testpng::WriteFile((folder / "in" / "large.png").string(), large);
    // The first half of a good file: it opens and begins as a PNG and fails later, unlike
    // missing.png, which cannot be opened.
    testpng::WriteFile((folder / "in" / "cut.png").string(), Bytes(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(rgba.size() / 2)));
    // What was in the folder under a failing file's name stays as it was.
    testpng::WriteFile((folder / "out" / "cut.png").string(), AsBytes("old"));
    const std::string missing = (folder / "in" / "missing.png").string();
    // The two failing files stand between good ones, so the good ones after them are written only
    // if the tool carries on.
    const ToolRun run = Pngtool({"convert", "--optimize", "--out-dir", (folder / "out").string(), (folder / "in" / "rgb.png").string(),
                                 (folder / "in" / "cut.png").string(), (folder / "in" / "deeper" / "rgba.png").string(), missing,
                                 (folder / "in" / "large.png").string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find((folder / "in" / "cut.png").string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(missing + ": No such file or directory"), std::string::npos) << run.err;
    EXPECT_EQ(AsText(testpng::ReadFile((folder / "out" / "cut.png").string())), "old");
    EXPECT_FALSE(fs::exists(folder / "out" / "missing.png"));
    for (const auto& [name, source] : {std::pair<std::string, const Bytes&>{"rgb.png", rgb}, {"rgba.png", rgba}, {"large.png", large}}) {
        const Bytes written = testpng::ReadFile((folder / "out" / name).string());
        EXPECT_TRUE(Decode(written).rgba16 == Decode(source).rgba16) << name;
        EXPECT_LE(written.size(), source.size()) << name;
    }
    // Nothing else was left in the folder: no new file half written.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator()), 4);

    // In place: the folder the file is in.
    const ToolRun inPlace = Pngtool({"convert", "--optimize", "--out-dir", (folder / "in").string(), (folder / "in" / "rgb.png").string()});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    const Bytes replaced = testpng::ReadFile((folder / "in" / "rgb.png").string());
    // Replacing the source gives the same bytes as writing to another folder, with the input read
    // before its own file is replaced.
    EXPECT_TRUE(replaced == testpng::ReadFile((folder / "out" / "rgb.png").string()));
}

TEST(PngtoolConvert, SettingsApply)
{
    REQUIRE_PNGSUITE();
    const fs::path out = Scratch("settings") / "converted.png";
    // The options follow IN and OUT here, while other tests put them first. Interlacing can be
    // read off the header; the other settings are tested as far as being accepted together and
    // leaving the samples unchanged.
    const ToolRun run = Pngtool({"convert", testpng::SuiteFile("basn2c16.png"), out.string(), "--level", "9", "--filters", "up,paeth",
                             "--interlace", "1", "--idat-limit", "70000", "--strategy", "filtered"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded original = Decode(testpng::ReadFile(testpng::SuiteFile("basn2c16.png")));
    const Decoded converted = Decode(testpng::ReadFile(out.string()));
    EXPECT_EQ(converted.header.interlace, 1);
    EXPECT_EQ(converted.header.bitDepth, 16);
    EXPECT_TRUE(converted.rgba16 == original.rgba16);
}

// --- dump ----------------------------------------------------------------------------

TEST(PngtoolDump, WritesThePixelsAsPamAtTheirDepth)
{
    REQUIRE_PNGSUITE();
    struct Case {
        const char* file;
        std::vector<std::string> options;
        // Whether samples take two bytes. Without --maxval this follows the source: two bytes for
        // a 16-bit file, one for the others. The option overrides it in both directions.
        bool wide;
    } cases[] = {
        {"basn6a08.png", {}, false},
        {"tbbn3p08.png", {}, false},
        {"basn6a16.png", {}, true},
        {"basn6a16.png", {"--maxval", "255"}, false},
        {"basn0g04.png", {"--maxval", "65535"}, true},
        {"basi4a16.png", {}, true},
    };
    const fs::path folder = Scratch("dump");
    for (const Case& c : cases) {
        const std::string out = (folder / "dump.pam").string();
        std::vector<std::string> args{"dump", testpng::SuiteFile(c.file), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = Pngtool(args);
        ASSERT_EQ(run.status, 0) << c.file << run.err;
        const Bytes pam = testpng::ReadFile(out);
        const std::string header = std::string("P7\nWIDTH 32\nHEIGHT 32\nDEPTH 4\nMAXVAL ") + (c.wide ? "65535" : "255") +
                                   "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        // 32 * 32 pixels of 4 samples make 4096 bytes, or 8192 when wide. Checked with ASSERT,
        // because the comparisons below read pam up to this size.
        ASSERT_EQ(pam.size(), header.size() + 32 * 32 * 4 * (c.wide ? 2 : 1)) << c.file;
        EXPECT_EQ(AsText(Bytes(pam.begin(), pam.begin() + static_cast<std::ptrdiff_t>(header.size()))), header);
        pngmill::DecodeOptions options;
        options.format = c.wide ? pngmill::Format::Rgba16 : pngmill::Format::Rgba8;
        const Bytes file = testpng::ReadFile(testpng::SuiteFile(c.file));
        pngmill::Decoder decoder(file, options);
        const pngmill::Image image = decoder.Decode();
        Bytes expected(image.Pixels().begin(), image.Pixels().end());
        // The decoder gives 16-bit samples in the machine's byte order and PAM wants the high byte
        // first. Shifting the value, not swapping bytes, is right on either kind of machine:
        // 0x1234 becomes 12 34.
        if (c.wide)
            for (std::size_t i = 0; i + 1 < expected.size(); i += 2) {
                std::uint16_t v;
                std::memcpy(&v, &expected[i], 2);
                expected[i] = static_cast<std::uint8_t>(v >> 8);
                expected[i + 1] = static_cast<std::uint8_t>(v);
            }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pam.begin() + static_cast<std::ptrdiff_t>(header.size()))) << c.file;
    }
}

TEST(PngtoolDump, AHugeHeaderWithLittleDataTakesLittleMemory)
{
    // 65535 × 65535 pixels of 4 bits (2 GB of rows, 17 GB as RGBA) with
    // the data of 200 rows only.
    Bytes raw;
    // A row is a filter byte and 65535 pixels at two to a byte, rounded up to 32768 bytes, so the
    // 200 rows take 200 * 32769 = 6553800 bytes before compression.
    for (int y = 0; y < 200; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), 32768, 0x12);
    }
    Bytes palette;
    // 16 entries of 3 bytes, so that each 4-bit index has a colour.
    for (int i = 0; i < 48; ++i) palette.push_back(static_cast<std::uint8_t>(i));
    const Bytes png = testpng::SimplePng(testpng::IhdrData(65535, 65535, 4, 3), raw, {testpng::Chunk("PLTE", palette)});
    const fs::path folder = Scratch("huge");
    const std::string file = (folder / "huge.png").string();
    testpng::WriteFile(file, png);
#if defined(__SANITIZE_ADDRESS__)
    const long mostKb = 512 * 1024;  // the sanitizer's own memory on top
#else
    // Far below the 2 GB of rows, so memory taken by the size in the header would show. A single
    // row of RGBA is 65535 * 4 = 262140 bytes.
    const long mostKb = 64 * 1024;
#endif
    const std::string text = std::string(": ") + pngmill::ErrorText(pngmill::ErrorCode::ImageDataEnded);
    // To a file: nothing is left of it.
    const ToolRun toFile = Pngtool({"dump", file, (folder / "huge.pam").string()});
    EXPECT_EQ(toFile.status, 1);
    EXPECT_EQ(toFile.err.rfind(file + text, 0), 0u) << toFile.err;
    // The rows before the failure were good, but a file cut short must not be left under the name
    // asked for.
    EXPECT_FALSE(fs::exists(folder / "huge.pam"));
    EXPECT_LT(toFile.maxRssKb, mostKb);
    // To a pipe: the rows that arrived, as they came.
    const ToolRun toPipe = Pngtool({"dump", file, "-"}, {"", false, true});
    EXPECT_EQ(toPipe.status, 1);
    const std::string header = "P7\nWIDTH 65535\nHEIGHT 65535\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // The header and 200 whole rows, 52428000 bytes of pixels. What was decoded before the failure
    // has to be written before the tool gives up.
    EXPECT_EQ(toPipe.outBytes, header.size() + std::size_t{200} * 65535 * 4);
    // The output is counted here and only its beginning kept, which is enough for the header.
    EXPECT_EQ(toPipe.out.substr(0, header.size()), header);
    EXPECT_LT(toPipe.maxRssKb, mostKb);
    // info and check read it through as well.
    for (const char* command : {"info", "check"}) {
        const ToolRun run = Pngtool({command, file});
        // Like dump, both must report the missing rows, and do so without holding the image.
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_LT(run.maxRssKb, mostKb) << command;
    }
}

// --- where output goes ---------------------------------------------------------------

TEST(PngtoolOutput, StandardInputAndOutputThroughPipes)
{
    REQUIRE_PNGSUITE();
    const Bytes source = testpng::ReadFile(testpng::SuiteFile("basn2c16.png"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", "-", "-"},
                                                 std::vector<std::string>{"convert", "--optimize", "-", "-"}}) {
        const ToolRun run = Pngtool(args, {AsText(source)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Decode(AsBytes(run.out)).rgba16 == Decode(source).rgba16);
    }
    const ToolRun dump = Pngtool({"dump", "-", "-"}, {AsText(source)});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out.rfind("P7\nWIDTH 32\n", 0), 0u);
    const ToolRun notPng = Pngtool({"info", "-"}, {"not a png"});
    EXPECT_EQ(notPng.status, 1);
    // Names the input in words, as there is no path to show, and gives no chunk because the
    // signature already fails.
    EXPECT_EQ(notPng.err, std::string("(standard input): ") + pngmill::ErrorText(pngmill::ErrorCode::NotPng) + "\n");
    // The child shares this process's working folder, so an output taken literally as a file
    // called "-" would appear here.
    EXPECT_FALSE(fs::exists("-"));
}

// What stands at OUT, and what must be true of it afterwards.
struct Target {
    std::string name;
    // Sets up what OUT is to be, inside the folder where that is needed.
    std::function<fs::path(const fs::path& folder)> make;  // returns OUT
    // Looks at the kind of OUT as well as its contents, since a link or device replaced by a
    // regular file could hold the right pixels too.
    std::function<void(const fs::path& out, const Bytes& expected)> verify;
};

// The same steps for both users. With asNobody the caller must have checked CanRunAsNobody, as
// Pngtool then goes through setpriv. Each user gets a folder of its own name.
void RunTargets(bool asNobody)
{
    const Bytes source = testpng::ReadFile(testpng::SuiteFile("basn0g08.png"));
    const fs::path folder = Scratch(asNobody ? "targets-nobody" : "targets");
    // The input, readable by anyone; the folder writable by root alone, so
    // that only writing in place can succeed as nobody.
    const fs::path input = folder / "in.png";
    testpng::WriteFile(input.string(), source);
    ::chmod(folder.c_str(), 0755);
    ::chmod(input.c_str(), 0644);
    // The file's own rows will do for the comparison, because convert without --optimize keeps
    // colour type and depth.
    const Bytes expected = Decode(source).file;
    // Sets the mode outright, as the umask may have taken away the right to write that nobody
    // needs.
    const auto writable = [](const fs::path& p) { ::chmod(p.c_str(), 0666); };
    std::vector<Target> targets = {
        {"a link to a regular file",
         [&](const fs::path& f) {
             testpng::WriteFile((f / "target.png").string(), {1, 2, 3});
             writable(f / "target.png");
             // A relative target, resolved from the folder the link is in; the same text must
             // still be read from the link afterwards.
             fs::create_symlink("target.png", f / "link.png");
             return f / "link.png";
         },
         [&](const fs::path& out, const Bytes& want) {
             EXPECT_TRUE(fs::is_symlink(out));
             EXPECT_EQ(fs::read_symlink(out), "target.png");
             EXPECT_TRUE(Decode(testpng::ReadFile((out.parent_path() / "target.png").string())).file == want);
         }},
        {"/dev/null", [](const fs::path&) { return fs::path("/dev/null"); },
         [](const fs::path& out, const Bytes&) {
             struct stat info {};
             // lstat looks at the name itself. Root could replace the device with a regular file,
             // and this check would show it.
             ASSERT_EQ(::lstat(out.c_str(), &info), 0);
             EXPECT_TRUE(S_ISCHR(info.st_mode));
         }},
    };
    for (const Target& target : targets) {
        const fs::path out = target.make(folder);
        const ToolRun run = Pngtool({"convert", input.string(), out.string()}, {"", asNobody});
        EXPECT_EQ(run.status, 0) << target.name << run.err;
        target.verify(out, expected);
        // Clears the link for the next target. After /dev/null there is none, and fs::remove then
        // just returns false. The file target.png stays and is counted below.
        fs::remove(folder / "link.png");
    }
    // A FIFO, read on the other side as it is written.
    const fs::path fifo = folder / "fifo";
    // The mode given is cut down by the umask, hence the chmod that follows.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);
    std::string received;
    // Opening a FIFO for reading waits until someone opens it for writing, and the other way
    // round, so the reader needs a thread of its own while Pngtool runs.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    const ToolRun run = Pngtool({"convert", input.string(), fifo.string()}, {"", asNobody});
    // Received belongs to the reader until it has ended, so it is joined before the string is
    // looked at.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(Decode(AsBytes(received)).file == expected);
    // /dev/stdout: the tool's own standard output, a link left as it is.
    const bool stdoutLink = fs::is_symlink("/dev/stdout");
    const ToolRun toStdout = Pngtool({"dump", input.string(), "/dev/stdout"}, {"", asNobody});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.rfind("P7\n", 0), 0u);
    // What /dev/stdout is differs between systems, so it is compared with what it was before the
    // run.
    EXPECT_EQ(fs::is_symlink("/dev/stdout"), stdoutLink);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status("/dev/stdout")));
    // A new name where nobody may create files fails and leaves nothing.
    if (asNobody) {
        const ToolRun refused = Pngtool({"convert", input.string(), (folder / "new.png").string()}, {"", true});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(": Permission denied"), std::string::npos) << refused.err;
        // Counts the whole folder, so a temporary file left behind by the refused run would show
        // as well.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "in.png, target.png, fifo";
    }
}

TEST(PngtoolOutput, WhatIsNotARegularFileIsWrittenInPlace)
{
    REQUIRE_PNGSUITE();
    RunTargets(false);
}

TEST(PngtoolOutput, WhatIsNotARegularFileIsWrittenInPlaceAsAnotherUser)
{
    REQUIRE_PNGSUITE();
    // Shown as skipped, not as passed, so a run without root does not hide that this was not
    // tested.
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv (util-linux) to run pngtool as the user nobody";
    RunTargets(true);
}

TEST(PngtoolOutput, ARegularFileIsReplacedWholeOrNotAtAll)
{
    REQUIRE_PNGSUITE();
    const fs::path folder = Scratch("regular");
    const fs::path out = folder / "out.png";
    // Three bytes that are no PNG, so that an untouched file can be told from one written again.
    testpng::WriteFile(out.string(), {1, 2, 3});
    ::chmod(out.c_str(), 0640);
    // A failed read leaves it as it was, and no new file beside it.
    const fs::path bad = folder / "bad.png";
    // A bit depth of 3 does not exist in PNG, so reading already fails at IHDR, the chunk at byte
    // 8.
    testpng::WriteFile(bad.string(), testpng::SimplePng(testpng::IhdrData(1, 1, 3, 2), {0, 0}));
    for (const char* command : {"convert", "dump"}) {
        const ToolRun failed = Pngtool({command, bad.string(), out.string()});
        EXPECT_EQ(failed.status, 1) << command;
        EXPECT_EQ(failed.err, bad.string() + ": " + pngmill::ErrorText(pngmill::ErrorCode::InvalidHeader) + " (IHDR chunk at byte 8)\n");
        EXPECT_EQ(testpng::ReadFile(out.string()), (Bytes{1, 2, 3}));
    }
    // out.png and bad.png: no temporary file stayed behind after either command.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    // A good one replaces it, keeping its permissions.
    const ToolRun run = Pngtool({"convert", testpng::SuiteFile("basn0g08.png"), out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Decode(testpng::ReadFile(out.string())).file == Decode(testpng::ReadFile(testpng::SuiteFile("basn0g08.png"))).file);
    // The 0640 set above. A replacement under the default mode would mostly come out as 0644 or
    // 0600, so the old mode has to be carried over.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// --- the command line ----------------------------------------------------------------

TEST(PngtoolCommandLine, ExitStatusTellsWhatWentWrong)
{
    // 2 stands for a command line that makes no sense, 1 for a file or folder that fails, 0 for
    // success. The usage cases name files such as a and b that need not exist: the arguments are
    // judged before a file is opened.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;  // a part of stdout and stderr
    } cases[] = {
        {{}, 2, "usage: pngtool"},
        {{"--help"}, 0, "usage: pngtool"},
        {{"--version"}, 0, std::string(" (pngmill ") + pngmill::Version() + ")\n"},
        {{"frobnicate", "x"}, 2, "unknown command"},
        {{"info"}, 2, "usage: pngtool info"},
        {{"info", "--help"}, 0, "usage: pngtool info"},
        {{"check"}, 2, "usage: pngtool check"},
        {{"check", "--help"}, 0, "--quiet"},
        {{"info", "--frob", "a.png"}, 2, "unknown option --frob"},
        {{"info", "-", "-"}, 2, "standard input (-) can be read only once"},
        {{"dump", "--help"}, 0, "usage: pngtool dump"},
        {{"dump", "a", "b", "--maxval", "7"}, 2, "--maxval takes 255 or 65535"},
        {{"convert", "--help"}, 0, "--optimize"},
        {{"convert", "a", "b", "--level", "10"}, 2, "--level takes 0 to 9"},
        {{"convert", "a", "b", "--filters", "sideways"}, 2, "unknown filter 'sideways'"},
        {{"convert", "a", "b", "--strategy", "greedy"}, 2, "unknown strategy 'greedy'"},
        {{"convert", "a", "b", "--idat-limit", "100"}, 2, "--idat-limit"},
        {{"convert", "a", "b", "--interlace"}, 2, "needs a value"},
        {{"convert", "a"}, 2, "convert takes IN and OUT"},
        {{"convert", "a", "--out-dir"}, 2, "--out-dir needs a value"},
        {{"convert", "--out-dir", "d"}, 2, "convert --out-dir takes one IN or more"},
        {{"convert", "--out-dir", "d", "a.png", "-"}, 2, "not standard input (-)"},
        {{"convert", "--out-dir", "d", "x/a.png", "y/a.png"}, 2, "'x/a.png' and 'y/a.png' would both be written as a.png"},
        {{"convert", "--out-dir", "/nonexistent", "a.png"}, 1, "/nonexistent: No such file or directory\n"},
        {{"convert", "--out-dir", "/dev/null", "a.png"}, 1, "/dev/null: Not a directory\n"},
        {{"info", "/nonexistent/file.png"}, 1, "/nonexistent/file.png: No such file or directory\n"},
        {{"info", "/"}, 1, "/: Is a directory\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Pngtool(c.args);
        // The arguments joined for the failure message, as the cases have no names.
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.out << run.err;
        // The streams are searched together, so the table fixes which text appears but not on
        // which of the two.
        EXPECT_NE((run.out + run.err).find(c.output), std::string::npos) << shown << "\n" << run.out << run.err;
    }
}

}  // namespace
