// The exceptions of the PNG library. Each derives directly from Exception and
// carries the fixed text of its message.
#pragma once

#include "platform/vcl/sysutils.h"
#include "png/picture/pnglang.h"
#include "pngmill/pngmill.hpp"

VCL_DECLARE_EXCEPTION(EPNGOutMemory, Exception);
VCL_DECLARE_EXCEPTION(EPngError, Exception);
VCL_DECLARE_EXCEPTION(EPngUnexpectedEnd, Exception);
VCL_DECLARE_EXCEPTION(EPngInvalidCRC, Exception);
VCL_DECLARE_EXCEPTION(EPngInvalidIHDR, Exception);
VCL_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, Exception);
VCL_DECLARE_EXCEPTION(EPNGZLIBError, Exception);
VCL_DECLARE_EXCEPTION(EPNGInvalidPalette, Exception);
VCL_DECLARE_EXCEPTION(EPNGInvalidFileHeader, Exception);
VCL_DECLARE_EXCEPTION(EPNGIHDRNotFirst, Exception);
VCL_DECLARE_EXCEPTION(EPNGSizeExceeds, Exception);
VCL_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, Exception);
VCL_DECLARE_EXCEPTION(EPNGUnknownCompression, Exception);
VCL_DECLARE_EXCEPTION(EPNGUnknownInterlace, Exception);
VCL_DECLARE_EXCEPTION(EPNGNoImageData, Exception);
VCL_DECLARE_EXCEPTION(EPNGHeaderNotPresent, Exception);
VCL_DECLARE_EXCEPTION(EPNGInvalidNewSize, Exception);
// Raised by the writer when the compressor fails.
VCL_DECLARE_EXCEPTION(EPNGDeflateError, Exception);
// Raised when an image is assigned to a bitmap and its header names a format
// no bitmap pixel format stands for (only a header edited by hand can).
VCL_DECLARE_EXCEPTION(EPNGNoBitmapFormat, Exception);

// Raises a new exception of class E carrying the text of the message.
template <class E>
[[noreturn]] void RaiseImageError(PngMessage message)
{
    throw E(PngMessageText(message));
}

template <class E>
[[noreturn]] void RaiseImageError(PngMessage message, const std::string& detail)
{
    throw E(std::string(PngMessageText(message)) + detail);
}

// Raises what the core met as the picture object's own exception: the class
// and text each fault has here (a stream that failed as EReadError).
[[noreturn]] void RaiseAsImageError(const pngmill::Error& error);
