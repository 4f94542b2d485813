// Loading and saving images from and to bytes in tests.
#pragma once

#include <string>

#include "png/picture/pngimage.h"
#include "support/png_bytes.h"

namespace testpng {

// A stream that fails after a number of bytes.
class FailingStream : public TStream {
public:
    explicit FailingStream(std::size_t budget) : budget_(budget) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override
    {
        if (count > budget_) throw EWriteError(SWriteError);
        budget_ -= count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

private:
    std::size_t budget_;
};

// Loads the bytes; the class name of what was raised, "" when nothing was.
inline std::string LoadError(TPNGObject& image, const Bytes& bytes)
{
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& error) {
        return error.ClassName();
    }
    return "";
}

// Loads the bytes; errors pass through.
inline void Load(TPNGObject& image, const Bytes& bytes)
{
    TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
    image.LoadFromStream(stream);
}

inline Bytes Save(TPNGObject& image)
{
    TMemoryStream stream;
    image.SaveToStream(stream);
    return stream.Bytes();
}

}  // namespace testpng
