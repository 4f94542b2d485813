/*
 * Supplies the wording of the PNG library's messages and turns errors from the pngmill layer into
 * the exceptions that users of the image object catch. A pngmill::Error enters RaiseAsImageError,
 * which picks an exception class and usually a PngMessage key by its code. PngMessageText holds
 * the text for each key. The image object's own checks use the same keys, so a failure reads alike
 * whichever layer noticed it. No state is kept between calls.
 */
#include "png/picture/pnglang.h"

#include "png/core/error.h"
#include "png/picture/pngerrors.h"
#include "platform/vcl/classes.h"

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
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
    // The text ends in an open label, as DeflateError's does. RaiseAsImageError passes
    // error.Detail() along with these two keys and no others.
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
    // The limit is written out in the text while CreateBlank tests against MaxImageDimension, so
    // the two must change together.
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
    // Raised for a width or height below 1. SetWidth(100) on an image without a header also ends
    // here: GetHeight gives 0, and ChangeImageSize(100, 0) tests the size before it asks for the
    // header.
    case PngMessage::InvalidNewSize: return "The new size provided for image resizing is invalid.";
    case PngMessage::DeflateError:
        return "Could not compress the image data.\r\n Description: ";
    case PngMessage::NoBitmapFormat:
        return "The colour type and bit depth of this image have no bitmap pixel format.";
    }
    // Reached only by a value outside the enumeration. Leaving out a default lets the compiler
    // warn when a new key has no text.
    return "";
}

std::string ZlibResultText(int code)
{
    // The qualification is needed: a plain ZlibResultText(code) here would call this function
    // again without end.
    return pngmill::detail::ZlibResultText(code);
}

// Does not return normally. The cases need no break because each one leaves by throwing; one that
// came back would run on into the next.
void RaiseAsImageError(const pngmill::Error& error)
{
    using pngmill::ErrorCode;
    switch (error.Code()) {
    case ErrorCode::InvalidCrc: RaiseImageError<EPngInvalidCRC>(PngMessage::InvalidCRC);
    case ErrorCode::ImageDataNotContiguous: RaiseImageError<EPNGMissingMultipleIDAT>(PngMessage::MissingMultipleIDAT);
    case ErrorCode::InvalidImageData: RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, error.Detail());
    case ErrorCode::OutOfMemory:
        // zlib that cannot start says so in its own words.
        if (!error.Detail().empty()) RaiseImageError<EPNGZLIBError>(PngMessage::ZLIBError, error.Detail());
        // Reached only when the detail is empty.
        RaiseImageError<EPNGOutMemory>(PngMessage::OutMemory);
    case ErrorCode::ReadFailed: throw EReadError(SReadError);
    // LoadFromStream raises this same class and key itself for a bad signature, so handlers need
    // not know which layer found it.
    case ErrorCode::NotPng: RaiseImageError<EPNGInvalidFileHeader>(PngMessage::InvalidFileHeader);
    case ErrorCode::UnexpectedEnd: RaiseImageError<EPngUnexpectedEnd>(PngMessage::UnexpectedEnd);
    case ErrorCode::HeaderNotFirst: RaiseImageError<EPNGIHDRNotFirst>(PngMessage::IHDRNotFirst);
    case ErrorCode::InvalidHeader: RaiseImageError<EPngInvalidIHDR>(PngMessage::InvalidIHDR);
    case ErrorCode::UnknownCompression: RaiseImageError<EPNGUnknownCompression>(PngMessage::UnknownCompression);
    case ErrorCode::UnknownInterlace: RaiseImageError<EPNGUnknownInterlace>(PngMessage::UnknownInterlace);
    case ErrorCode::InvalidPalette: RaiseImageError<EPNGInvalidPalette>(PngMessage::InvalidPalette);
    case ErrorCode::UnknownCriticalChunk: RaiseImageError<EPNGUnknownCriticalChunk>(PngMessage::UnknownCriticalChunk);
    case ErrorCode::NoImageData: RaiseImageError<EPNGNoImageData>(PngMessage::NoImageData);
    case ErrorCode::DeflateFailed: RaiseImageError<EPNGDeflateError>(PngMessage::DeflateError, error.Detail());
    // Codes without a case keep their own what() text but lose their specific class, so a new
    // ErrorCode lands here until it is given one.
    default: throw Exception(error.what());
    }
}
