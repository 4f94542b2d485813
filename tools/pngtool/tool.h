// What the commands share: exit status, usage errors, messages about files.
#pragma once

#include <pngmill/pngmill.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace pngtool {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;  // some file could not be handled
constexpr int ExitUsage = 2;

struct UsageError {
    std::string message;
    const char* usage;
};

extern const char* const InfoUsage;
extern const char* const CheckUsage;
extern const char* const DumpUsage;
extern const char* const ConvertUsage;

using Arguments = std::vector<std::string_view>;

int Info(const Arguments& args);
int Check(const Arguments& args);
int Dump(const Arguments& args);
int Convert(const Arguments& args);

// The library's text of an error, then where it was met: "… (IDAT chunk at
// byte 1234)".
std::string Describe(const pngmill::Error& error);
// "FILE: message" on standard error.
void Complain(const std::string& file, const std::string& message);
// Runs work for one file; a failure is told with the file's name, and
// false returned.
template <class Work>
bool ForFile(const std::string& file, Work work);

// The gAMA value as the decimal it stands for: 45455 is "0.45455".
std::string GammaText(std::uint32_t gamma);
// "none", "color-key" or "partial".
const char* TransparencyName(const pngmill::Header& header, const pngmill::Metadata& metadata);
const char* ColourTypeName(pngmill::ColorType type);

// Decode options for reading an image a row at a time without keeping it:
// the limit on the image's bytes does not apply to rows that are not kept
// (see FitLimitsToHeader).
pngmill::DecodeOptions StreamingOptions(pngmill::Format format);
// Once the header is known: an interlaced image is put together whole
// before its rows are handed out, so the usual limit applies to it.
void FitLimitsToHeader(pngmill::Decoder& decoder, const pngmill::Header& header);

// Standard input may be named only once among the inputs.
void RequireStdinOnce(const Arguments& files, const char* usage);

}  // namespace pngtool

#include "tools/pngtool/files.h"

#include <cstdio>
#include <new>

namespace pngtool {

template <class Work>
bool ForFile(const std::string& file, Work work)
{
    try {
        work();
        return true;
    } catch (const pngmill::Error& error) {
        Complain(file, Describe(error));
    } catch (const FileError& error) {
        Complain(error.file, error.message);
    } catch (const std::bad_alloc&) {
        Complain(file, pngmill::ErrorText(pngmill::ErrorCode::OutOfMemory));
    }
    return false;
}

}  // namespace pngtool
