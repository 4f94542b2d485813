/*
 * Turns failures into text for a reader. One function maps the library's own message codes to
 * fixed sentences, the other maps zlib result codes to a short name followed by the number. Two of
 * the sentences, for failed decompression and failed compression, break off after "Description: ",
 * which leaves room for a text such as the zlib one to follow. Neither function keeps state, so
 * calls can come in any order.
 */
#include "png/core/pnglang.h"

// The result points to a string literal, so it stays valid for the whole run and must not be freed
// or changed. The switch has no default, which lets a compiler that checks enum switches point out
// a message added without a text.
const char* PngMessageText(PngMessage message)
{
    switch (message) {
    case PngMessage::OutMemory:
        return "Some operation could not be performed because the system is out of resources. Close some windows and "
               "try again.";
    case PngMessage::ChunksNotCompatible: return "The chunks must be compatible to be assigned.";
    case PngMessage::NoSuchPaletteEntry: return "There is no such palette entry.";
    case PngMessage::UnexpectedEnd:
        return "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of "
               "the file.";
    case PngMessage::InvalidCRC:
        return "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data "
               "(crc error)";
    case PngMessage::InvalidIHDR:
        return "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data "
               "(ihdr) might be corrupted";
    case PngMessage::MissingMultipleIDAT:
        return "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
    // Ends in an open label after a line break, so shown alone it looks cut short.
    case PngMessage::ZLIBError:
        return "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
    case PngMessage::InvalidPalette:
        return "The \"Portable Network Graphics\" image contains an invalid palette.";
    case PngMessage::InvalidFileHeader:
        return "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
               "invalid header. This file may be corruped, try obtaining it again.";
    case PngMessage::IHDRNotFirst:
        return "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is "
               "not the first)";
    case PngMessage::SizeExceeds:
        return "This \"Portable Network Graphics\" image is not supported because either it's width or height "
               "exceeds the maximum size, which is 65535 pixels length.";
    case PngMessage::UnknownCriticalChunk:
        return "This \"Portable Network Graphics\" image contains an unknown critical part which could not be "
               "decoded.";
    case PngMessage::UnknownCompression:
        return "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could "
               "not be decoded.";
    case PngMessage::UnknownInterlace:
        return "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
               "decoded.";
    case PngMessage::NoImageData: return "This \"Portable Network Graphics\" image contains no data.";
    case PngMessage::HeaderNotPresent:
        return "This operation is not valid because the current image contains no valid header.";
    case PngMessage::InvalidNewSize: return "The new size provided for image resizing is invalid.";
    case PngMessage::DeflateError:
        return "Could not compress the image data.\r\n Description: ";
    case PngMessage::NoBitmapFormat:
        return "The colour type and bit depth of this image have no bitmap pixel format.";
    }
    // Reached only by a value that matches no case, such as an integer cast to the enum; the
    // caller then gets an empty text, not null.
    return "";
}

// Returns an owned string because the fallback text is built on the spot.
std::string ZlibResultText(int code)
{
    // Ordered by code from -6 up to 2, so the position is the code plus 6: -3 gives entry 3, "data
    // error (-3)", and 0 gives entry 6. An entry added or moved must keep that order and the
    // bounds tested below.
    static const char* const texts[] = {
        "incompatible version (-6)", "buffer error (-5)", "insufficient memory (-4)", "data error (-3)",
        "stream error (-2)",         "file error (-1)",   "(0)",                      "stream end (1)",
        "need dictionary (2)",
    };
    // The range is tested before the addition, so the index stays within 0 to 8 whatever the code.
    if (code >= -6 && code <= 2) return texts[code + 6];
    return "(" + std::to_string(code) + ")";
}
