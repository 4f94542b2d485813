// pngmill: reading and writing PNG images, fast and exactly.
//
// Decoding: a Decoder reads from memory, a std::istream, a Reader of yours or
// a read function; ReadHeader gives the header and the chunks before the
// image data, then the pixels go into your buffer (DecodeInto), into an
// Image the library makes (Decode), or to you a row at a time (DecodeRows),
// in the format you ask for. Nothing is allocated for the image before the
// header has passed the limits.
//
// Encoding: Encode writes an image of yours, in one of the same formats, with
// the metadata you give; an Encoder takes it a row at a time.
//
// Errors are thrown as pngmill::Error: a code, the fixed text of the code,
// and where it was met (chunk type, byte offset). A Decoder or Encoder is used
// by one thread at a time; different objects may be used in different
// threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"

namespace pngmill {

inline constexpr int VersionMajor = 1;
inline constexpr int VersionMinor = 0;
inline constexpr int VersionPatch = 0;
// "1.0.0": the version of the library the program runs with.
PNGMILL_API const char* Version() noexcept;

// --- errors ----------------------------------------------------------------------

// The codes have the values of the C interface's PNGMILL_E... codes.
enum class ErrorCode : int {
    Ok = 0,
    InvalidArgument = 1,      // a null pointer, a buffer too small, an option out of range
    OutOfMemory = 2,
    ReadFailed = 3,           // the reader failed (or threw)
    WriteFailed = 4,          // the writer failed (or threw)
    NotPng = 5,               // no PNG signature
    UnexpectedEnd = 6,        // the stream ends before IEND
    InvalidCrc = 7,           // a chunk's CRC does not match, or the stream ends inside a chunk
    HeaderNotFirst = 8,       // the first chunk is not IHDR
    InvalidHeader = 9,        // IHDR's length, size, colour type or bit depth
    UnknownCompression = 10,  // IHDR's compression or filter method
    UnknownInterlace = 11,
    InvalidPalette = 12,      // PLTE or tRNS that cannot be
    UnknownCriticalChunk = 13,
    NoImageData = 14,         // no IDAT chunk
    ImageDataNotContiguous = 15,  // the image data needs more, and the next chunk is not IDAT
    InvalidImageData = 16,    // zlib refuses the image data (the detail says why)
    ImageDataEnded = 17,      // the image data ends before the last row
    ImageTooLarge = 18,       // the header is over Limits::maxWidth, maxHeight or maxImageBytes
    ChunkTooLarge = 19,       // a chunk is over Limits::maxChunkBytes
    TooManyChunks = 20,       // over Limits::maxChunks
    TextTooLarge = 21,        // metadata (text inflated, chunks kept) over Limits::maxMetadataBytes
    InvalidChunk = 22,        // an ancillary chunk that cannot be (Strictness::Strict only)
    DeflateFailed = 23,       // the compressor failed
    WrongState = 24,          // a call out of order (decoding twice, a row too many…)
};

// The fixed text of a code.
PNGMILL_API const char* ErrorText(ErrorCode code) noexcept;

class PNGMILL_API Error : public std::exception {
public:
    explicit Error(ErrorCode code, std::string_view chunk = {}, std::uint64_t offset = 0, std::string detail = {});
    ErrorCode Code() const noexcept { return code_; }
    // The code's fixed text, then the detail when there is one (zlib's own
    // account of the fault: "data error (-3)").
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Detail() const noexcept { return detail_; }
    // The type of the chunk it was met in ("IDAT"), empty outside a chunk.
    std::string_view Chunk() const noexcept { return std::string_view(chunk_.data(), chunkLength_); }
    // The byte of the stream it was met at (the start of the chunk for a
    // chunk's fault, the place in the image data for the image data's).
    std::uint64_t Offset() const noexcept { return offset_; }

private:
    ErrorCode code_;
    std::array<char, 4> chunk_{};
    std::size_t chunkLength_ = 0;
    std::uint64_t offset_;
    std::string detail_;
    std::string message_;
};

// --- images ------------------------------------------------------------------------

enum class ColorType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    ColorType colorType = ColorType::Rgba;
    std::uint8_t compression = 0;
    std::uint8_t filter = 0;
    std::uint8_t interlace = 0;  // 1: Adam7
    bool operator==(const Header&) const = default;
};

// The formats pixels come and go in. Rows are top-down; within a row,
// pixels left to right.
enum class Format : std::uint8_t {
    File,    // the file's own: samples packed as in the file (below 8 bits
             // leftmost pixel in the high bits), 16-bit samples big-endian,
             // palette indices as they are
    Rgba8,   // red, green, blue, alpha
    Rgb8,    // red, green, blue
    Bgra8,   // blue, green, red, alpha (QImage::Format_ARGB32 on little-endian
             // machines, Cairo's CAIRO_FORMAT_ARGB32 before premultiplying, Skia's BGRA_8888)
    G8,      // grey
    Ga8,     // grey, alpha
    Rgba16,  // red, green, blue, alpha, 16 bits each in the machine's byte order
};

// Bytes of one row of `width` pixels in `format` (File: of the header's
// colour type and bit depth), without padding.
PNGMILL_API std::size_t RowBytes(const Header& header, Format format) noexcept;

// An image in memory: the library's, or a view of yours.
struct ImageView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes from one row to the next; 0: RowBytes
    Format format = Format::Rgba8;
    // For Format::File: the colour type and bit depth the rows hold.
    ColorType colorType = ColorType::Rgba;
    std::uint8_t bitDepth = 8;
};

// An image the library made. Rows are RowBytes apart.
class PNGMILL_API Image {
public:
    Image() = default;
    Image(std::uint32_t width, std::uint32_t height, Format format, const Header& header);
    std::uint32_t Width() const noexcept { return width_; }
    std::uint32_t Height() const noexcept { return height_; }
    Format PixelFormat() const noexcept { return format_; }
    std::size_t Stride() const noexcept { return stride_; }
    std::uint8_t* Row(std::uint32_t y) noexcept { return pixels_.data() + stride_ * y; }
    const std::uint8_t* Row(std::uint32_t y) const noexcept { return pixels_.data() + stride_ * y; }
    std::span<std::uint8_t> Pixels() noexcept { return pixels_; }
    std::span<const std::uint8_t> Pixels() const noexcept { return pixels_; }
    // The file's colour type and bit depth (what Format::File rows hold).
    const Header& FileHeader() const noexcept { return header_; }
    ImageView View() const noexcept;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    Format format_ = Format::Rgba8;
    std::size_t stride_ = 0;
    Header header_;
    std::vector<std::uint8_t> pixels_;
};

// --- metadata ----------------------------------------------------------------------

struct Rgb8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb8&) const = default;
};

// tRNS: the alpha of the first palette entries, or the one transparent grey
// level or colour (as the file's samples, at its bit depth).
struct Transparency {
    std::vector<std::uint8_t> paletteAlpha;
    std::uint16_t grey = 0;
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    bool operator==(const Transparency&) const = default;
};

// pHYs: pixels per unit; unit 1 is the metre, 0 gives the aspect ratio only.
struct Physical {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t unit = 0;
    bool operator==(const Physical&) const = default;
};

// tIME.
struct Time {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    bool operator==(const Time&) const = default;
};

// tEXt, zTXt and iTXt. Keywords and tEXt/zTXt text are Latin-1, iTXt text
// and its translated keyword UTF-8; compressed text is given inflated.
// Where a chunk stands, so that it is written back there: before PLTE (or,
// in an image without one, anywhere before the image data: where chunks
// such as iCCP and sRGB must stand), after PLTE, after the image data. Text
// stands before or after the image data.
enum class Place : std::uint8_t { BeforePalette, BeforeImageData, AfterImageData };

struct Text {
    enum class Kind : std::uint8_t { Plain, Compressed, International };
    Kind kind = Kind::Plain;
    Place place = Place::BeforeImageData;
    std::string keyword;
    std::string text;
    bool compressed = false;  // iTXt: whether it is (or is to be) compressed
    std::string language;     // iTXt
    std::string translatedKeyword;  // iTXt
    bool operator==(const Text&) const = default;
};

// A chunk kept as it is: every chunk the types above do not stand for (iCCP,
// sRGB, cHRM, sBIT, bKGD, hIST, eXIf, private chunks…).
struct RawChunk {
    std::array<char, 4> type{};
    std::vector<std::uint8_t> data;
    Place place = Place::BeforeImageData;
    bool operator==(const RawChunk&) const = default;
};

struct Metadata {
    std::vector<Rgb8> palette;                 // PLTE
    std::optional<Transparency> transparency;  // tRNS
    std::optional<std::uint32_t> gamma;        // gAMA: image gamma × 100000
    std::optional<Physical> physical;          // pHYs
    std::optional<Time> time;                  // tIME
    std::vector<Text> texts;                   // in file order
    std::vector<RawChunk> chunks;              // in file order
    bool operator==(const Metadata&) const = default;
};

// --- decoding ----------------------------------------------------------------------

// What a decoder will take. The defaults are safe for input from anywhere: an
// image of up to 256 MiB in the format asked for, chunks of up to 16 MiB.
struct Limits {
    std::uint32_t maxWidth = 1u << 24;
    std::uint32_t maxHeight = 1u << 24;
    // The decoded image in the format asked for, and the image the decoder
    // holds itself to hand out an interlaced image's rows.
    std::uint64_t maxImageBytes = std::uint64_t{256} << 20;
    // The data of one chunk other than IDAT.
    std::uint32_t maxChunkBytes = 16u << 20;
    // Chunks other than IHDR, IDAT and IEND.
    std::uint32_t maxChunks = 10000;
    // All text, inflated, and all chunks kept as they are, together.
    std::uint64_t maxMetadataBytes = std::uint64_t{64} << 20;
};

// How ancillary chunks that cannot be are taken: passed over (as most
// decoders do, and the default), or refused with ErrorCode::InvalidChunk.
enum class Strictness : std::uint8_t { Lenient, Strict };

struct DecodeOptions {
    Format format = Format::Rgba8;
    // Apply the file's gAMA, for a display of gamma 2.2 (to colour and grey
    // samples, not alpha); off, samples are given as they are.
    bool applyGamma = false;
    // Image data that ends early or is damaged: keep the rows that arrived
    // (the rest zero) and report it with Complete() instead of throwing.
    bool keepPartialImage = false;
    Strictness strictness = Strictness::Lenient;
    Limits limits;
    // Threads for the parallel decoding of a file with restart markers
    // (mARK); 0: the CPUs the process may use.
    unsigned threads = 1;
};

// Your stream of a PNG file. Read returns the bytes it put in buffer, up to
// count, and 0 only at the end; it may throw to stop the decoding. A reader
// that can go back to where it was (Position, Seek) lets the decoder read
// ahead across chunks, which is faster.
class PNGMILL_API Reader {
public:
    virtual ~Reader() = default;
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // The place of the next byte, or -1 where the stream cannot seek.
    virtual std::int64_t Position() { return -1; }
    // Moves to a place Position gave; false where it cannot.
    virtual bool Seek(std::int64_t position)
    {
        (void)position;
        return false;
    }
};

class PNGMILL_API Decoder {
public:
    // The file in memory, which must outlive the decoder.
    explicit Decoder(std::span<const std::uint8_t> png, DecodeOptions options = {});
    explicit Decoder(std::istream& in, DecodeOptions options = {});
    explicit Decoder(Reader& reader, DecodeOptions options = {});
    explicit Decoder(std::function<std::size_t(void* buffer, std::size_t count)> read, DecodeOptions options = {});
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Reads the signature and the chunks before the image data; checks the
    // header against the limits. Later calls give the same header.
    const Header& ReadHeader();
    // The metadata read so far: before the image, the chunks before it; once
    // the image is decoded, also those after it, up to IEND.
    const Metadata& GetMetadata() const noexcept;

    DecodeOptions& Options() noexcept;
    // The bytes of one row, and of the whole image, in the format asked for.
    std::size_t RowBytes();
    std::size_t ImageBytes();

    // Decodes the image into out, row y at out + y × stride (0: RowBytes),
    // then reads the rest of the file up to IEND.
    void DecodeInto(std::span<std::uint8_t> out, std::size_t stride = 0);
    Image Decode();
    // Hands each row to row(y, bytes), top to bottom, as it is decoded (an
    // interlaced image once its last pass is in).
    void DecodeRows(const std::function<void(std::uint32_t y, std::span<const std::uint8_t> row)>& row);
    // False where keepPartialImage let rows be missing.
    bool Complete() const noexcept;
    // Whether the image data was decoded in parallel, by its restart markers.
    bool DecodedInParallel() const noexcept;

    struct PNGMILL_LOCAL State;

private:
    std::unique_ptr<State> state_;
};

// The whole file in memory to an image in the format.
PNGMILL_API Image DecodeImage(std::span<const std::uint8_t> png, Format format = Format::Rgba8);

// --- encoding ----------------------------------------------------------------------

enum class Filter : std::uint8_t { None, Sub, Up, Average, Paeth, Adaptive };

// What the encoder aims at: Fast (memory speed; photographs smaller than
// zlib's levels make them, flat drawings larger), Default (smaller than
// libpng's default output, in a fraction of its time), Small (the smallest
// it can reach in reasonable time).
enum class EncodeMode : std::uint8_t { Fast, Default, Small };

// Restart markers (mARK): segments of the image data a decoder may inflate
// and unfilter in parallel. Auto writes them where the image is large
// enough for it to pay (512 KiB of rows or more) and the mode's deflate loses
// next to nothing by them (its pieces are independent anyway); every
// decoder reads such a file, ours with DecodeOptions::threads in parallel.
// Never for an interlaced image.
enum class RestartMarkers : std::uint8_t { Auto, Never, Always };

// How zlib's deflate looks for matches (its strategies): Filtered takes
// fewer short matches, which suits filtered photographs; Rle only repeats of
// the byte before; HuffmanOnly no matches at all.
enum class Strategy : std::uint8_t { Default, Filtered, Rle, HuffmanOnly };

struct EncodeOptions {
    EncodeMode mode = EncodeMode::Default;
    // zlib's level 0 to 9 in place of the mode's deflate (-1: the mode's).
    int level = -1;
    // One filter for every row, or Adaptive's choice per row (unset: the mode's).
    std::optional<Filter> filter;
    // zlib's strategy, with a level (unset: the mode's).
    std::optional<Strategy> strategy;
    bool interlace = false;
    // The most image data in one IDAT chunk.
    std::uint32_t idatChunkBytes = 1u << 16;
    // Threads deflating the image's pieces (0: the CPUs the process may
    // use, by its affinity and cgroup quota). The file is the same for any
    // count.
    unsigned threads = 0;
    RestartMarkers restartMarkers = RestartMarkers::Auto;
};

// Your output: Write takes all of data or throws.
class PNGMILL_API Writer {
public:
    virtual ~Writer() = default;
    virtual void Write(const void* data, std::size_t size) = 0;
};

// Writes the image with the metadata given (a palette for palette images;
// Place says where each raw chunk goes). The PNG colour type and bit depth
// come from the format (Format::File: from the view).
PNGMILL_API void Encode(const ImageView& image, Writer& out, const EncodeOptions& options = {},
                        const Metadata& metadata = {});
PNGMILL_API void Encode(const ImageView& image, std::ostream& out, const EncodeOptions& options = {},
                        const Metadata& metadata = {});
PNGMILL_API std::vector<std::uint8_t> EncodeToMemory(const ImageView& image, const EncodeOptions& options = {},
                                                     const Metadata& metadata = {});

// Writing an image a row at a time, rows in `format`, top to bottom. Holds
// the rows of a few pieces of the image data (some 256 KiB each, two for
// each thread), and with restart markers the compressed data until Finish;
// an interlaced image: the whole image, for its passes.
class PNGMILL_API Encoder {
public:
    Encoder(Writer& out, const Header& header, Format format, const EncodeOptions& options = {}, const Metadata& metadata = {});
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    void WriteRow(std::span<const std::uint8_t> row);
    // After the last row: the rest of the image data, the chunks that follow
    // it and IEND.
    void Finish();

    struct PNGMILL_LOCAL State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace pngmill
