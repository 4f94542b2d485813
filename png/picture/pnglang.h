// Message texts of the PNG library, one table keyed by message.
#pragma once

#include <string>

enum class PngMessage {
    OutMemory,
    ChunksNotCompatible,
    NoSuchPaletteEntry,
    UnexpectedEnd,
    InvalidCRC,
    InvalidIHDR,
    MissingMultipleIDAT,
    ZLIBError,
    InvalidPalette,
    InvalidFileHeader,
    IHDRNotFirst,
    SizeExceeds,
    UnknownCriticalChunk,
    UnknownCompression,
    UnknownInterlace,
    NoImageData,
    HeaderNotPresent,
    InvalidNewSize,
    DeflateError,
    NoBitmapFormat,
};

const char* PngMessageText(PngMessage message);

// zlib's result code as the error messages spell it: "data error (-3)".
// Codes outside zlib's range give "(code)".
std::string ZlibResultText(int code);
