// info and check: what a file holds, and whether all of it is right.
#include <cstdio>
#include <optional>

#include "tools/pngtool/chunk_scan.h"
#include "tools/pngtool/json.h"
#include "tools/pngtool/tool.h"

namespace pngtool {

namespace {

using pngmill::Decoder;
using pngmill::Header;
using pngmill::Metadata;

// One file read through: the decoder's account and the chunks as they
// went by.
struct Reading {
    // Empty until ReadHeader returns, so a file that fails in its header leaves it unset. Test it,
    // or know that error is unset, before dereferencing it.
    std::optional<Header> header;
    Metadata metadata;
    ChunkScan chunks;
    bool decoded = false;
    // Set when the decoder rejects the PNG. A FileError is not kept here: it leaves Read as an
    // exception.
    std::optional<pngmill::Error> error;
    explicit Reading(bool checkCrcs) : chunks(checkCrcs) {}
};

// 64 shifted left by 20 is 67,108,864 bytes. A 2400 × 1600 image at 3 bytes a pixel takes
// 11,520,000 and is decoded whole; 5000 × 5000 at 4 bytes takes 100,000,000 and goes row by row.
constexpr std::uint64_t WholeImageBytes = std::uint64_t{64} << 20;

// Reads the file, decoding every row without keeping it. A failure of the
// PNG is kept in the reading; one of the file itself is thrown.
void Read(const std::string& path, Reading& reading, pngmill::Strictness strictness, bool toEnd)
{
    InputFile in(path);
    // Set before the decoder asks for its first byte, since the scan learns of chunks only from
    // bytes handed out while the watcher is in place. The lambda holds a reference to reading,
    // which the caller keeps alive longer than this input.
    in.Watch([&](std::uint64_t at, const std::uint8_t* bytes, std::size_t size) { reading.chunks.Feed(at, bytes, size); });
    pngmill::DecodeOptions options = StreamingOptions(pngmill::Format::File);
    options.strictness = strictness;
    // Declared outside the try block so that its metadata can still be fetched after a failure.
    Decoder decoder(in, options);
    try {
        reading.header = decoder.ReadHeader();
        FitLimitsToHeader(decoder, *reading.header);
        // The decoder reads ahead of the rows where it can go back, which
        // is three times as fast (15 against 51 ms for 2400 × 1600 RGB), but
        // only into an image kept whole: up to a size that costs little
        // memory, and otherwise a row at a time.
        const std::uint64_t imageBytes =
            std::uint64_t{pngmill::RowBytes(*reading.header, pngmill::Format::File)} * reading.header->height;
        if (in.Seekable() && imageBytes <= WholeImageBytes)
            decoder.Decode();
        else
            decoder.DecodeRows([](std::uint32_t, std::span<const std::uint8_t>) {});
        reading.decoded = true;
        // The rest of the file, for its framing and CRCs.
        if (toEnd) in.ReadToEnd();
    } catch (const pngmill::Error& error) {
        // FileError is not derived from pngmill::Error, so a failed read or seek passes this
        // handler by. An error here also skips ReadToEnd, so the chunk scan then stops wherever
        // decoding did.
        reading.error = error;
    }
    // Reached after success and after a PNG error alike, so a damaged file is still reported with
    // the metadata the decoder gives for it.
    reading.metadata = decoder.GetMetadata();
}

// The chunk types in order, a run of IDAT chunks once.
std::string ChunkList(const ChunkScan& scan)
{
    std::string list;
    std::string_view last;
    for (const ScannedChunk& chunk : scan.Chunks()) {
        // Only neighbours are merged: IHDR IDAT IDAT tEXt IDAT IEND gives "IHDR IDAT tEXt IDAT
        // IEND", which keeps a split run of image data visible.
        if (chunk.Type() == "IDAT" && last == "IDAT") continue;
        if (!list.empty()) list += ' ';
        list += chunk.Type();
        last = chunk.Type();
    }
    return list;
}

// The header must be set. Info calls this only for a reading without an error, which means
// ReadHeader returned.
void PrintText(const std::string& name, bool several, const Reading& reading)
{
    const Header& h = *reading.header;
    if (several) std::printf("file: %s\n", name.c_str());
    const std::string gamma = reading.metadata.gamma ? GammaText(*reading.metadata.gamma) : "none";
    std::printf("width: %u\nheight: %u\nbit-depth: %u\ncolour-type: %u\ninterlace: %u\ntransparency: %s\ngamma: %s\nchunks: %s\n",
                h.width, h.height, unsigned{h.bitDepth}, static_cast<unsigned>(h.colorType), unsigned{h.interlace},
                TransparencyName(h, reading.metadata), gamma.c_str(), ChunkList(reading.chunks).c_str());
}

std::string ChunkTypeText(std::string_view type)
{
    // Chunk types are letters; any other byte is shown as Latin-1.
    return Latin1ToUtf8(type);
}

// Also takes readings that failed, even those with no header: "header" and "transparency" are then
// left out, while "gamma", "chunks" and "texts" are written in every case. Each file gets an
// object of its own followed by a newline, with no array around them.
void PrintJson(const std::string& name, const Reading& reading)
{
    Json json;
    json.BeginObject().Key("file").String(ValidUtf8(name));
    if (reading.header) {
        const Header& h = *reading.header;
        json.Key("header").BeginObject();
        json.Key("width").Number(std::uint64_t{h.width}).Key("height").Number(std::uint64_t{h.height});
        json.Key("bit_depth").Number(std::uint64_t{h.bitDepth});
        json.Key("colour_type").Number(std::uint64_t{static_cast<std::uint8_t>(h.colorType)});
        json.Key("colour_type_name").String(ColourTypeName(h.colorType));
        json.Key("compression").Number(std::uint64_t{h.compression}).Key("filter").Number(std::uint64_t{h.filter});
        json.Key("interlace").Number(std::uint64_t{h.interlace});
        json.EndObject();
        json.Key("transparency").String(TransparencyName(h, reading.metadata));
    }
    // The key is written either way, with null for a file without gamma; "palette_entries" below
    // is instead dropped when there is no palette.
    json.Key("gamma");
    if (reading.metadata.gamma)
        json.RawNumber(GammaText(*reading.metadata.gamma));
    else
        json.Null();
    if (!reading.metadata.palette.empty()) json.Key("palette_entries").Number(std::uint64_t{reading.metadata.palette.size()});
    json.Key("chunks").BeginArray();
    for (const ScannedChunk& chunk : reading.chunks.Chunks()) {
        json.BeginObject().Key("type").String(ChunkTypeText(chunk.Type()));
        json.Key("size").Number(std::uint64_t{chunk.length}).Key("offset").Number(chunk.offset).EndObject();
    }
    json.EndArray();
    // Chunks the scan counted but did not keep in its list. Without this key the array above would
    // pass for complete.
    if (reading.chunks.Unlisted() > 0) json.Key("chunks_not_listed").Number(reading.chunks.Unlisted());
    json.Key("texts").BeginArray();
    for (const pngmill::Text& text : reading.metadata.texts) {
        using Kind = pngmill::Text::Kind;
        json.BeginObject();
        json.Key("chunk").String(text.kind == Kind::Plain ? "tEXt" : text.kind == Kind::Compressed ? "zTXt" : "iTXt");
        json.Key("keyword").String(Latin1ToUtf8(text.keyword));
        // PNG defines the text of tEXt and zTXt as Latin-1 and that of iTXt as UTF-8, hence the
        // two conversions; the keyword is Latin-1 in all three. "compressed" is given only here
        // because for the other two the chunk type already tells it.
        if (text.kind == Kind::International) {
            json.Key("language").String(ValidUtf8(text.language));
            json.Key("translated_keyword").String(ValidUtf8(text.translatedKeyword));
            json.Key("compressed").Bool(text.compressed);
            json.Key("text").String(ValidUtf8(text.text));
        } else {
            json.Key("text").String(Latin1ToUtf8(text.text));
        }
        json.EndObject();
    }
    json.EndArray();
    if (reading.error) {
        json.Key("error").BeginObject().Key("message").String(reading.error->what());
        if (!reading.error->Chunk().empty()) json.Key("chunk").String(ChunkTypeText(reading.error->Chunk()));
        json.Key("offset").Number(reading.error->Offset());
        json.EndObject();
    }
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

// The flags belong to one command each: json is set only for info, quiet and strict only for
// check, and the other command sees them false.
struct Files {
    Arguments files;
    bool json = false;
    bool quiet = false;
    bool strict = false;
};

// Options and files may come in any order until "--", after which everything is a file: "--
// -x.png" names the file -x.png. isCheck picks which options are known, so --json given to check
// ends as an unknown option. A lone "-" is one character long and so passes the option test as a
// file.
Files ParseFiles(const Arguments& args, const char* usage, bool isCheck)
{
    Files parsed;
    bool optionsEnd = false;
    for (const std::string_view arg : args) {
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && !isCheck && arg == "--json") {
            parsed.json = true;
        } else if (!optionsEnd && isCheck && (arg == "--quiet" || arg == "-q")) {
            parsed.quiet = true;
        } else if (!optionsEnd && isCheck && arg == "--strict") {
            parsed.strict = true;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + std::string(arg), usage};
        } else {
            parsed.files.push_back(arg);
        }
    }
    if (parsed.files.empty()) throw UsageError{std::string(isCheck ? "check" : "info") + " takes one FILE or more", usage};
    // Standard input is consumed as it is read, so a second "-" could not read the same image
    // again.
    RequireStdinOnce(parsed.files, usage);
    return parsed;
}

}  // namespace

// Goes through all the files even after one fails; a single failure is enough for ExitFailed.
// Reading is lenient and is not carried on to the end of the file once the image is decoded.
int Info(const Arguments& args)
{
    const Files parsed = ParseFiles(args, InfoUsage, false);
    const bool several = parsed.files.size() > 1;
    bool allGood = true;
    bool firstBlock = true;
    for (const std::string_view file : parsed.files) {
        const std::string path(file);
        const std::string name = DisplayName(path);
        Reading reading(false);
        const bool read = ForFile(name, [&] { Read(path, reading, pngmill::Strictness::Lenient, false); });
        if (!read) {
            allGood = false;
            continue;
        }
        if (parsed.json) {
            PrintJson(name, reading);
        } else if (!reading.error) {
            // The blank line goes before a block and not after it, so a failed file between two
            // good ones adds no extra gap.
            if (!firstBlock) std::printf("\n");
            PrintText(name, several, reading);
            firstBlock = false;
        }
        // With --json the error is told twice, in the object and through Complain; without it,
        // Complain is the only output for that file.
        if (reading.error) {
            Complain(name, Describe(*reading.error));
            allGood = false;
        }
    }
    return allGood ? ExitOk : ExitFailed;
}

// Unlike Info, this asks the scan to check CRCs and reads on to the end of the file, so damage
// after the last row is found too. Each file that can be read gets its own verdict, and one
// failure makes the whole run return ExitFailed.
int Check(const Arguments& args)
{
    const Files parsed = ParseFiles(args, CheckUsage, true);
    bool allGood = true;
    for (const std::string_view file : parsed.files) {
        const std::string path(file);
        const std::string name = DisplayName(path);
        Reading reading(true);
        std::string failure;
        const bool read = ForFile(name, [&] {
            Read(path, reading, parsed.strict ? pngmill::Strictness::Strict : pngmill::Strictness::Lenient, true);
        });
        if (!read) {
            // The file itself could not be read; that was told.
            allGood = false;
            continue;
        }
        // The decoder's error comes first; the scan's CRC result is consulted only when decoding
        // and the read to the end both went through.
        if (reading.error) {
            failure = Describe(*reading.error);
        } else if (const ScannedChunk* wrong = reading.chunks.FirstWrongCrc()) {
            // A chunk the decoder passed over unread (image data after the
            // image's last row).
            failure = pngmill::ErrorText(pngmill::ErrorCode::InvalidCrc) + std::string(" (") + ChunkTypeText(wrong->Type()) +
                      " chunk at byte " + std::to_string(wrong->offset) + ")";
        }
        // Stands before the test of quiet, so failures are printed even with --quiet.
        if (!failure.empty()) {
            allGood = false;
            std::printf("%s: FAILED: %s\n", name.c_str(), failure.c_str());
            continue;
        }
        if (parsed.quiet) continue;
        // Safe to dereference: an empty failure means no error was kept, so ReadHeader returned.
        const Header& h = *reading.header;
        std::string extra;
        // Bytes after IEND do not fail the check. They are only added to the OK line, as in ", 12
        // bytes after IEND", and go unmentioned with --quiet.
        if (reading.chunks.BytesAfterEnd() > 0) extra = ", " + std::to_string(reading.chunks.BytesAfterEnd()) + " bytes after IEND";
        // Both counts are needed for the true total, as the list leaves out the unlisted chunks:
        // 1000 listed and 5 unlisted make 1005.
        const std::size_t chunks = reading.chunks.Chunks().size() + reading.chunks.Unlisted();
        std::printf("%s: OK (%ux%u, %u-bit %s, %s, %zu chunks%s)\n", name.c_str(), h.width, h.height, unsigned{h.bitDepth},
                    ColourTypeName(h.colorType), h.interlace != 0 ? "interlaced" : "not interlaced", chunks, extra.c_str());
    }
    std::fflush(stdout);
    return allGood ? ExitOk : ExitFailed;
}

}  // namespace pngtool
