// Where the core reads a PNG stream from: memory, a reader or stream of the
// caller's, or the picture object's TStream, each behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngmill::detail {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to count bytes; 0 only at the end. May throw.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // The place of the next byte, or -1 where the source cannot seek.
    virtual std::int64_t Position() = 0;
    // Moves to a place Position gave; false where it cannot.
    virtual bool Seek(std::int64_t position) = 0;

    // Reads until count bytes are in or the source ends.
    std::size_t ReadFully(void* buffer, std::size_t count)
    {
        auto* at = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const std::size_t got = Read(at + done, count - done);
            if (got == 0) break;
            done += got;
        }
        return done;
    }
};

}  // namespace pngmill::detail
