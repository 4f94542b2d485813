/*
 * Runs zlib over whole in-memory buffers. Each function sets up a stream, loops it through a fixed
 * stack window, appends what each pass produced to the result string and ends the stream before
 * returning. Zlib errors come back through success and message, and only inflating limits the
 * output size.
 */
#include "png/picture/zlibpas.h"

#include <zlib.h>

#include <climits>

namespace {

constexpr std::size_t Window = 16384;

std::string MessageOf(const z_stream& stream, int code)
{
    // zlib leaves msg null for some codes, such as the buffer error, so the general text for the
    // code stands in.
    if (stream.msg != nullptr) return stream.msg;
    return zError(code);
}

}  // namespace

ZlibBufferResult InflateBuffer(const void* input, std::size_t length, std::size_t maxOutput)
{
    ZlibBufferResult result;
    // avail_in is an unsigned int, so the cast below would cut a longer length short.
    if (length > UINT_MAX) {
        result.message = "input too large";
        return result;
    }
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(length);
    int code = inflateInit(&stream);
    if (code != Z_OK) {
        result.message = MessageOf(stream, code);
        return result;
    }
    unsigned char window[Window];
    for (;;) {
        stream.next_out = window;
        stream.avail_out = Window;
        code = inflate(&stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) {
            // Truncated input ends here too: zlib reports a buffer error once
            // it can make no progress.
            result.message = MessageOf(stream, code);
            inflateEnd(&stream);
            return result;
        }
        const std::size_t produced = Window - stream.avail_out;
        // A total equal to maxOutput passes. With a limit of 20000, 16384 bytes fit, but 5000 more
        // make 21384 and everything is dropped.
        if (result.output.size() + produced > maxOutput) {
            result.output.clear();
            result.message = "output too large";
            inflateEnd(&stream);
            return result;
        }
        result.output.append(reinterpret_cast<const char*>(window), produced);
        if (code == Z_STREAM_END) break;
    }
    inflateEnd(&stream);
    result.success = true;
    return result;
}

ZlibBufferResult DeflateBuffer(const void* input, std::size_t length, int level)
{
    ZlibBufferResult result;
    if (length > UINT_MAX) {
        result.message = "input too large";
        return result;
    }
    z_stream stream{};
    int code = deflateInit(&stream, level);
    if (code != Z_OK) {
        result.message = MessageOf(stream, code);
        return result;
    }
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(length);
    unsigned char window[Window];
    for (;;) {
        stream.next_out = window;
        stream.avail_out = Window;
        // Z_FINISH fits from the first call because all input is present. Z_OK then means more
        // output waits: 40000 bytes leave as 16384, 16384 and 7232.
        code = deflate(&stream, Z_FINISH);
        if (code < 0) {
            result.message = MessageOf(stream, code);
            deflateEnd(&stream);
            return result;
        }
        result.output.append(reinterpret_cast<const char*>(window), Window - stream.avail_out);
        if (code == Z_STREAM_END) break;
    }
    deflateEnd(&stream);
    result.success = true;
    return result;
}
