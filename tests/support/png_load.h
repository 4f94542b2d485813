// Loading and saving images from and to bytes in tests.
#pragma once

#include <string>

#include "png/picture/pngimage.h"
#include "support/png_bytes.h"

namespace testpng {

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
