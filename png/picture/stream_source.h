// The picture object's streams as the core reads them.
#pragma once

#include "platform/vcl/classes.h"
#include "png/core/byte_source.h"

class StreamSource final : public pngmill::detail::ByteSource {
public:
    explicit StreamSource(TStream& stream) : stream_(stream) {}
    std::size_t Read(void* buffer, std::size_t count) override { return stream_.Read(buffer, count); }
    // A stream that cannot seek (a pipe) says -1.
    std::int64_t Position() override { return stream_.Seek(0, TSeekOrigin::soCurrent); }
    bool Seek(std::int64_t position) override { return stream_.Seek(position, TSeekOrigin::soBeginning) == position; }

private:
    TStream& stream_;
};
