// The C interface: the C++ decoder and encoder behind opaque handles, every
// error turned into its code, nothing thrown across.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pngmill/pngmill.h"
#include "pngmill/pngmill.hpp"

// Puts a C++ PNG decoder and encoder behind two opaque handles. A decoder handle first collects an
// input and options; the C++ Decoder is built lazily by DecoderOf at the first call that needs it,
// and from then on limits and threads are fixed. Getters go through MetadataOf, which has the
// header read before it looks at the metadata. An encoder handle just gathers settings until
// EncodeWith hands them, with the pixels and a writer, to the C++ encoder. Run wraps the decoding
// and encoding work and turns exceptions into result codes.
struct pngmill_decoder {
    // Null until DecoderOf builds it; the setters for limits and threads test this to tell whether
    // they come too late.
    std::unique_ptr<pngmill::Decoder> decoder;
    pngmill::DecodeOptions options;
    pngmill_read_fn read = nullptr;
    void* user = nullptr;
    const void* buffer = nullptr;
    std::size_t size = 0;
    // Set by either input setter and never cleared, so a handle takes one input in its lifetime.
    bool haveInput = false;
    bool headerRead = false;
    // Tells a failure of the caller's read function from other errors. It stays set, so later
    // library errors on this handle are reported as read errors too.
    bool readFailed = false;
    // Place of the last library error, kept for pngmill_error_place. A later success does not
    // clear it.
    std::string chunk;
    std::uint64_t offset = 0;
};

// Settings kept between encodes: nothing here is consumed by encoding, so one handle can write
// several images. The file defaults to RGBA with 8 bits a sample.
struct pngmill_encoder {
    pngmill::EncodeOptions options;
    pngmill::Metadata metadata;
    int colorType = PNGMILL_COLOR_RGBA;
    int bitDepth = 8;
};

namespace {

using pngmill::ErrorCode;

// A range test, so it relies on the format constants being consecutive from FILE to RGBA16.
// Callers run it before casting the number to the C++ enum.
bool ValidFormat(int format)
{
    return format >= PNGMILL_FORMAT_FILE && format <= PNGMILL_FORMAT_RGBA16;
}

// Runs a call of the C++ interface; its error, or a memory failure, as the code.
template <class Call>
int Run(pngmill_decoder* d, Call call)
{
    // The order of the handlers matters: library errors carry a code and a place, a failed
    // allocation has its own code, and anything else falls to the last handler.
    try {
        call();
        return PNGMILL_OK;
    } catch (const pngmill::Error& error) {
        // The encoder passes a null handle, having no decoder in which to keep the place.
        if (d != nullptr) {
            d->chunk = std::string(error.Chunk());
            d->offset = error.Offset();
        }
        // A read function that reported a failure.
        if (d != nullptr && d->readFailed) return PNGMILL_EREAD;
        // The C codes share their numbers with ErrorCode, so a cast is the whole translation;
        // pngmill_strerror relies on the same match in the other direction.
        return static_cast<int>(error.Code());
    } catch (const std::bad_alloc&) {
        return PNGMILL_ENOMEM;
    } catch (...) {
        return d != nullptr && d->readFailed ? PNGMILL_EREAD : PNGMILL_EINVAL;
    }
}

// Returns the handle's decoder, building it on first use. It throws, so it must be called inside
// Run.
pngmill::Decoder& DecoderOf(pngmill_decoder* d)
{
    if (!d->decoder) {
        // Without this test a handle with no input would be taken for one with an empty buffer,
        // since read is null in both cases.
        if (!d->haveInput) throw pngmill::Error(ErrorCode::WrongState);
        if (d->read != nullptr) {
            // The function captures the handle's address, not a copy, so the handle must stay in
            // place for as long as the decoder may read.
            d->decoder = std::make_unique<pngmill::Decoder>(
                [d](void* buffer, std::size_t count) -> std::size_t {
                    const std::size_t got = d->read(d->user, buffer, count);
                    // Both an answer of (size_t)-1 and a count larger than was asked for are
                    // failures: asked for 100 bytes, an answer of 101 is refused, while 0 to 100
                    // pass through unchanged.
                    if (got == static_cast<std::size_t>(-1) || got > count) {
                        // Set before the throw, so that Run reports PNGMILL_EREAD even if another
                        // exception than this one reaches it.
                        d->readFailed = true;
                        throw pngmill::Error(ErrorCode::ReadFailed);
                    }
                    return got;
                },
                d->options);
        } else {
            d->decoder = std::make_unique<pngmill::Decoder>(
                std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(d->buffer), d->size), d->options);
        }
    }
    return *d->decoder;
}

// The reference points into the decoder, so it is good only while the handle lives. Like DecoderOf
// it throws and belongs inside Run.
const pngmill::Metadata& MetadataOf(pngmill_decoder* d)
{
    DecoderOf(d).ReadHeader();
    return d->decoder->GetMetadata();
}

}  // namespace

extern "C" {

const char* pngmill_version(void)
{
    return pngmill::Version();
}

const char* pngmill_strerror(int error)
{
    // Tested first because this code belongs to the C interface alone; the range test and cast
    // below are for the codes shared with ErrorCode.
    if (error == PNGMILL_ENOT_FOUND) return "the file has no such chunk";
    if (error < 0 || error > PNGMILL_ESTATE) return "unknown error";
    return pngmill::ErrorText(static_cast<ErrorCode>(error));
}

// Returns null when memory runs out, since the nothrow form of new does not throw. The caller
// releases the handle with pngmill_decoder_free.
pngmill_decoder* pngmill_decoder_new(void)
{
    return new (std::nothrow) pngmill_decoder();
}

// Also destroys the C++ decoder, so text and chunk pointers handed out by the getters end here.
// Null is accepted.
void pngmill_decoder_free(pngmill_decoder* decoder)
{
    delete decoder;
}

// Keeps the pointer without copying the bytes. The decoder is built on them only at a later call,
// so they must still be there after this one returns. A null pointer is accepted with size 0 and
// stands for empty input.
int pngmill_set_buffer(pngmill_decoder* d, const void* png, size_t size)
{
    if (d == nullptr || (png == nullptr && size > 0)) return PNGMILL_EINVAL;
    if (d->haveInput) return PNGMILL_ESTATE;
    d->buffer = png;
    d->size = size;
    d->haveInput = true;
    return PNGMILL_OK;
}

// The function is not called here; reading starts with the first call that needs the decoder. The
// user pointer is passed back to it untouched.
int pngmill_set_reader(pngmill_decoder* d, pngmill_read_fn read, void* user)
{
    if (d == nullptr || read == nullptr) return PNGMILL_EINVAL;
    if (d->haveInput) return PNGMILL_ESTATE;
    d->read = read;
    d->user = user;
    d->haveInput = true;
    return PNGMILL_OK;
}

// Takes the values from a default-constructed Limits, so the C side has no second copy of them to
// keep in step. A caller can fill the struct here, change one field and pass it to
// pngmill_set_limits.
void pngmill_default_limits(pngmill_limits* limits)
{
    if (limits == nullptr) return;
    const pngmill::Limits defaults;
    limits->max_width = defaults.maxWidth;
    limits->max_height = defaults.maxHeight;
    limits->max_image_bytes = defaults.maxImageBytes;
    limits->max_chunk_bytes = defaults.maxChunkBytes;
    limits->max_chunks = defaults.maxChunks;
    limits->max_metadata_bytes = defaults.maxMetadataBytes;
}

int pngmill_set_limits(pngmill_decoder* d, const pngmill_limits* limits)
{
    if (d == nullptr || limits == nullptr) return PNGMILL_EINVAL;
    // The options are handed over when the decoder is built, so a change after that would not go
    // through the constructor. Even a call for the header builds it.
    if (d->decoder) return PNGMILL_ESTATE;
    pngmill::Limits& l = d->options.limits;
    l.maxWidth = limits->max_width;
    l.maxHeight = limits->max_height;
    l.maxImageBytes = limits->max_image_bytes;
    l.maxChunkBytes = limits->max_chunk_bytes;
    l.maxChunks = limits->max_chunks;
    l.maxMetadataBytes = limits->max_metadata_bytes;
    return PNGMILL_OK;
}

int pngmill_set_threads(pngmill_decoder* d, unsigned threads)
{
    if (d == nullptr) return PNGMILL_EINVAL;
    if (d->decoder) return PNGMILL_ESTATE;
    d->options.threads = threads;
    return PNGMILL_OK;
}

// Fields are written only after ReadHeader returns, so on an error the caller's struct keeps its
// old contents.
int pngmill_get_header(pngmill_decoder* d, pngmill_header* header)
{
    if (d == nullptr || header == nullptr) return PNGMILL_EINVAL;
    return Run(d, [&] {
        const pngmill::Header& h = DecoderOf(d).ReadHeader();
        header->width = h.width;
        header->height = h.height;
        header->bit_depth = h.bitDepth;
        header->color_type = static_cast<uint8_t>(h.colorType);
        header->compression = h.compression;
        header->filter = h.filter;
        header->interlace = h.interlace;
    });
}

int pngmill_decoded_size(pngmill_decoder* d, int format, size_t* size)
{
    if (d == nullptr || size == nullptr || !ValidFormat(format)) return PNGMILL_EINVAL;
    return Run(d, [&] {
        pngmill::Decoder& decoder = DecoderOf(d);
        // The format must be set before the size is asked for, as the size is that of the image in
        // this format. It stays in the decoder's options until the next call that sets it.
        decoder.Options().format = static_cast<pngmill::Format>(format);
        *size = decoder.ImageBytes();
    });
}

// Decodes into the caller's memory; size bounds what may be written and stride is passed on as
// given. Calling pngmill_decoded_size first tells how large the memory has to be.
int pngmill_decode(pngmill_decoder* d, int format, int flags, void* out, size_t size, size_t stride)
{
    if (d == nullptr || out == nullptr || !ValidFormat(format)) return PNGMILL_EINVAL;
    return Run(d, [&] {
        pngmill::Decoder& decoder = DecoderOf(d);
        pngmill::DecodeOptions& options = decoder.Options();
        options.format = static_cast<pngmill::Format>(format);
        // Each flag sets its option both ways, so a flag given to one call does not linger in the
        // next.
        options.applyGamma = (flags & PNGMILL_DECODE_GAMMA) != 0;
        options.keepPartialImage = (flags & PNGMILL_DECODE_PARTIAL) != 0;
        options.strictness = (flags & PNGMILL_DECODE_STRICT) != 0 ? pngmill::Strictness::Strict : pngmill::Strictness::Lenient;
        decoder.DecodeInto(std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), size), stride);
    });
}

// Answers 0 for a null handle and for one whose decoder has not been built yet, without starting
// any reading.
int pngmill_complete(const pngmill_decoder* d)
{
    return d != nullptr && d->decoder && d->decoder->Complete() ? 1 : 0;
}

int pngmill_error_place(const pngmill_decoder* d, char chunk[5], uint64_t* offset)
{
    if (d == nullptr) return PNGMILL_EINVAL;
    if (chunk != nullptr) {
        // Five zeros first, then at most four characters, so the name is always terminated: "IDAT"
        // fills four places and leaves the fifth 0, and with no error recorded the result is an
        // empty string.
        std::memset(chunk, 0, 5);
        std::memcpy(chunk, d->chunk.data(), std::min<std::size_t>(d->chunk.size(), 4));
    }
    if (offset != nullptr) *offset = d->offset;
    return PNGMILL_OK;
}

// The caller's array must have room for 256 colours of three bytes. On an error or a missing
// palette neither output is written.
int pngmill_get_palette(pngmill_decoder* d, uint8_t rgb[256 * 3], uint32_t* entries)
{
    if (d == nullptr || rgb == nullptr || entries == nullptr) return PNGMILL_EINVAL;
    // A missing chunk is no exception, so Run returns PNGMILL_OK for it; this variable carries the
    // not-found answer out of the lambda. The getters below work the same way.
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (m.palette.empty()) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        *entries = static_cast<uint32_t>(m.palette.size());
        for (std::size_t i = 0; i < m.palette.size(); ++i) {
            // Colours are packed without padding: entry 2 goes to bytes 6, 7 and 8.
            rgb[3 * i] = m.palette[i].red;
            rgb[3 * i + 1] = m.palette[i].green;
            rgb[3 * i + 2] = m.palette[i].blue;
        }
    });
    return result != PNGMILL_OK ? result : found;
}

// Each output may be null when the caller does not want it, so the count can be asked for alone.
int pngmill_get_transparency(pngmill_decoder* d, uint8_t alpha[256], uint32_t* count, uint16_t grey_or_rgb[3])
{
    if (d == nullptr) return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (!m.transparency) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        const pngmill::Transparency& t = *m.transparency;
        if (alpha != nullptr) std::memcpy(alpha, t.paletteAlpha.data(), t.paletteAlpha.size());
        if (count != nullptr) *count = static_cast<uint32_t>(t.paletteAlpha.size());
        if (grey_or_rgb != nullptr) {
            // The single grey value shares the first slot with red. The colour type decides which
            // one goes there, and the caller needs the header to tell them apart.
            const bool grey = d->decoder->ReadHeader().colorType == pngmill::ColorType::Grey;
            grey_or_rgb[0] = grey ? t.grey : t.red;
            grey_or_rgb[1] = t.green;
            grey_or_rgb[2] = t.blue;
        }
    });
    return result != PNGMILL_OK ? result : found;
}

int pngmill_get_gamma(pngmill_decoder* d, uint32_t* gamma)
{
    if (d == nullptr || gamma == nullptr) return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        // The caller's variable is left alone when the file has no gamma, so a default put there
        // beforehand survives.
        if (!m.gamma) found = PNGMILL_ENOT_FOUND;
        else *gamma = *m.gamma;
    });
    return result != PNGMILL_OK ? result : found;
}

int pngmill_get_physical(pngmill_decoder* d, uint32_t* x, uint32_t* y, uint8_t* unit)
{
    if (d == nullptr || x == nullptr || y == nullptr || unit == nullptr) return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (!m.physical) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        *x = m.physical->x;
        *y = m.physical->y;
        *unit = m.physical->unit;
    });
    return result != PNGMILL_OK ? result : found;
}

int pngmill_get_time(pngmill_decoder* d, uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour, uint8_t* minute,
                     uint8_t* second)
{
    if (d == nullptr || year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr ||
        second == nullptr)
        return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (!m.time) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        *year = m.time->year;
        *month = m.time->month;
        *day = m.time->day;
        *hour = m.time->hour;
        *minute = m.time->minute;
        *second = m.time->second;
    });
    return result != PNGMILL_OK ? result : found;
}

int pngmill_get_text_count(pngmill_decoder* d, uint32_t* count)
{
    if (d == nullptr || count == nullptr) return PNGMILL_EINVAL;
    return Run(d, [&] { *count = static_cast<uint32_t>(MetadataOf(d).texts.size()); });
}

// Hands out pointers into the decoder's metadata, not copies: the caller must not free them, and
// they end with the handle at the latest. An index equal to the count is already not found.
int pngmill_get_text(pngmill_decoder* d, uint32_t index, const char** keyword, const char** text, size_t* text_size, int* kind)
{
    if (d == nullptr) return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (index >= m.texts.size()) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        const pngmill::Text& t = m.texts[index];
        if (keyword != nullptr) *keyword = t.keyword.c_str();
        if (text != nullptr) *text = t.text.c_str();
        // The length of the whole string, which strlen would cut short at a zero byte inside the
        // text.
        if (text_size != nullptr) *text_size = t.text.size();
        if (kind != nullptr) *kind = static_cast<int>(t.kind);
    });
    return result != PNGMILL_OK ? result : found;
}

int pngmill_get_chunk_count(pngmill_decoder* d, uint32_t* count)
{
    if (d == nullptr || count == nullptr) return PNGMILL_EINVAL;
    return Run(d, [&] { *count = static_cast<uint32_t>(MetadataOf(d).chunks.size()); });
}

// The data pointer refers to the decoder's own copy, as with texts, while the type is copied out.
int pngmill_get_chunk(pngmill_decoder* d, uint32_t index, char type[5], const uint8_t** data, size_t* size)
{
    if (d == nullptr) return PNGMILL_EINVAL;
    int found = PNGMILL_OK;
    const int result = Run(d, [&] {
        const pngmill::Metadata& m = MetadataOf(d);
        if (index >= m.chunks.size()) {
            found = PNGMILL_ENOT_FOUND;
            return;
        }
        const pngmill::RawChunk& c = m.chunks[index];
        if (type != nullptr) {
            std::memcpy(type, c.type.data(), 4);
            // The stored type is four characters with no end mark, so the caller's fifth byte is
            // set here.
            type[4] = 0;
        }
        if (data != nullptr) *data = c.data.data();
        if (size != nullptr) *size = c.data.size();
    });
    return result != PNGMILL_OK ? result : found;
}

// --- encoding ----------------------------------------------------------------------

pngmill_encoder* pngmill_encoder_new(void)
{
    return new (std::nothrow) pngmill_encoder();
}

void pngmill_encoder_free(pngmill_encoder* encoder)
{
    delete encoder;
}

int pngmill_set_encode_mode(pngmill_encoder* e, int mode)
{
    // The comparison needs FAST to be the lowest and SMALL the highest mode number; a refused
    // value leaves the earlier mode in force.
    if (e == nullptr || mode < PNGMILL_ENCODE_FAST || mode > PNGMILL_ENCODE_SMALL) return PNGMILL_EINVAL;
    e->options.mode = static_cast<pngmill::EncodeMode>(mode);
    return PNGMILL_OK;
}

int pngmill_set_level(pngmill_encoder* e, int level)
{
    // Accepts -1 to 9, both included; -2 or 10 changes nothing.
    if (e == nullptr || level < -1 || level > 9) return PNGMILL_EINVAL;
    e->options.level = level;
    return PNGMILL_OK;
}

int pngmill_set_filter(pngmill_encoder* e, int filter)
{
    if (e == nullptr || filter < PNGMILL_FILTER_MODE || filter > PNGMILL_FILTER_ADAPTIVE) return PNGMILL_EINVAL;
    // PNGMILL_FILTER_MODE has no counterpart among the C++ filters: it empties the optional,
    // undoing an earlier choice. The other values are cast directly.
    if (filter == PNGMILL_FILTER_MODE) e->options.filter.reset();
    else e->options.filter = static_cast<pngmill::Filter>(filter);
    return PNGMILL_OK;
}

int pngmill_set_interlace(pngmill_encoder* e, int interlace)
{
    if (e == nullptr || interlace < 0 || interlace > 1) return PNGMILL_EINVAL;
    e->options.interlace = interlace == 1;
    return PNGMILL_OK;
}

int pngmill_set_encode_threads(pngmill_encoder* e, unsigned threads)
{
    if (e == nullptr) return PNGMILL_EINVAL;
    e->options.threads = threads;
    return PNGMILL_OK;
}

// Stores the pair as given. It is first used in EncodeWith, so a combination the encoder refuses
// shows up as the result of the encode call.
int pngmill_set_file_format(pngmill_encoder* e, int color_type, int bit_depth)
{
    if (e == nullptr) return PNGMILL_EINVAL;
    e->colorType = color_type;
    e->bitDepth = bit_depth;
    return PNGMILL_OK;
}

int pngmill_set_palette(pngmill_encoder* e, const uint8_t* rgb, uint32_t entries)
{
    if (e == nullptr || (rgb == nullptr && entries > 0) || entries > 256) return PNGMILL_EINVAL;
    // Replaces the palette rather than adding to it, so a call with 0 entries removes it.
    e->metadata.palette.clear();
    for (uint32_t i = 0; i < entries; ++i) e->metadata.palette.push_back(pngmill::Rgb8{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    return PNGMILL_OK;
}

int pngmill_set_gamma(pngmill_encoder* e, uint32_t gamma)
{
    if (e == nullptr || gamma == 0) return PNGMILL_EINVAL;
    e->metadata.gamma = gamma;
    return PNGMILL_OK;
}

int pngmill_set_physical(pngmill_encoder* e, uint32_t x, uint32_t y, uint8_t unit)
{
    // PNG defines two units, 0 for unknown and 1 for the metre.
    if (e == nullptr || unit > 1) return PNGMILL_EINVAL;
    e->metadata.physical = pngmill::Physical{x, y, unit};
    return PNGMILL_OK;
}

// Adds one text to those already there; the same keyword may be added again. Both strings are
// copied, so the caller may release them afterwards.
int pngmill_add_text(pngmill_encoder* e, const char* keyword, const char* text, int kind)
{
    if (e == nullptr || keyword == nullptr || text == nullptr || kind < 0 || kind > 2) return PNGMILL_EINVAL;
    const std::size_t length = std::strlen(keyword);
    // PNG allows keywords of 1 to 79 bytes.
    if (length == 0 || length > 79) return PNGMILL_EINVAL;
    pngmill::Text t;
    t.kind = static_cast<pngmill::Text::Kind>(kind);
    t.keyword = keyword;
    t.text = text;
    t.compressed = kind == 1;
    e->metadata.texts.push_back(std::move(t));
    return PNGMILL_OK;
}

// Overwrites all metadata of the encoder, including a palette, gamma or texts set earlier, so
// setters meant to change single items must come after it. Errors, and their place, are those of
// the decoder.
int pngmill_copy_metadata(pngmill_encoder* e, pngmill_decoder* d)
{
    if (e == nullptr || d == nullptr) return PNGMILL_EINVAL;
    return Run(d, [&] { e->metadata = MetadataOf(d); });
}

namespace {

// Passes the encoder's output to the caller's function piece by piece. The function returns 0 for
// success; anything else stops the encoding by an exception.
class FunctionWriter final : public pngmill::Writer {
public:
    FunctionWriter(pngmill_write_fn write, void* user) : write_(write), user_(user) {}
    void Write(const void* data, std::size_t size) override
    {
        if (write_(user_, data, size) != 0) {
            failed = true;
            throw pngmill::Error(ErrorCode::WriteFailed);
        }
    }
    // Outlives the exception, so pngmill_encode can tell a refused write from an error of the
    // encoder itself.
    bool failed = false;

private:
    pngmill_write_fn write_;
    void* user_;
};

// Collects the whole file in memory. A failed growth throws std::bad_alloc, which Run turns into
// PNGMILL_ENOMEM.
class BufferWriter final : public pngmill::Writer {
public:
    void Write(const void* data, std::size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }
    std::vector<std::uint8_t> bytes_;
};

// Common path of both encode calls, which differ only in the writer. The pixels are viewed, not
// copied, and need to last just for this call.
int EncodeWith(pngmill_encoder* e, const void* pixels, uint32_t width, uint32_t height, size_t stride, int format,
               pngmill::Writer& writer)
{
    if (e == nullptr || pixels == nullptr || !ValidFormat(format)) return PNGMILL_EINVAL;
    return Run(nullptr, [&] {
        pngmill::ImageView view;
        view.pixels = static_cast<const std::uint8_t*>(pixels);
        view.width = width;
        view.height = height;
        view.stride = stride;
        // The format describes the caller's pixels; the colour type and bit depth below describe
        // the file to be written.
        view.format = static_cast<pngmill::Format>(format);
        view.colorType = static_cast<pngmill::ColorType>(e->colorType);
        view.bitDepth = static_cast<std::uint8_t>(e->bitDepth);
        pngmill::Encode(view, writer, e->options, e->metadata);
    });
}

}  // namespace

int pngmill_encode(pngmill_encoder* e, const void* pixels, uint32_t width, uint32_t height, size_t stride, int format,
                   pngmill_write_fn write, void* user)
{
    if (write == nullptr) return PNGMILL_EINVAL;
    FunctionWriter writer(write, user);
    const int result = EncodeWith(e, pixels, width, height, stride, format, writer);
    // The writer's flag goes before the result, so a refused write is reported as such whatever
    // code Run returned.
    return writer.failed ? PNGMILL_EWRITE : result;
}

// Encodes into a vector, then moves the bytes to malloc memory that C code can own. Both outputs
// are written only on success, and the caller releases the memory with pngmill_free.
int pngmill_encode_to_memory(pngmill_encoder* e, const void* pixels, uint32_t width, uint32_t height, size_t stride, int format,
                             void** png, size_t* size)
{
    if (png == nullptr || size == nullptr) return PNGMILL_EINVAL;
    BufferWriter writer;
    const int result = EncodeWith(e, pixels, width, height, stride, format, writer);
    if (result != PNGMILL_OK) return result;
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // asked for.
    void* memory = std::malloc(writer.bytes_.empty() ? 1 : writer.bytes_.size());
    if (memory == nullptr) return PNGMILL_ENOMEM;
    std::memcpy(memory, writer.bytes_.data(), writer.bytes_.size());
    *png = memory;
    *size = writer.bytes_.size();
    return PNGMILL_OK;
}

// Releases the memory with the same runtime library that allocated it, which a caller's own free
// need not be. Null is accepted.
void pngmill_free(void* memory)
{
    std::free(memory);
}

}  // extern "C"
