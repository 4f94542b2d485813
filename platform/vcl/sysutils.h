// Runtime base of the picture framework: the root object with its class name,
// the exception family with exact message texts, and small text helpers.
#pragma once

#include <exception>
#include <string>
#include <string_view>

class TObject {
public:
    virtual ~TObject() = default;
    // The class name as messages show it ("TPNGObject", "TBitmap", ...).
    virtual const char* ClassName() const { return "TObject"; }
};

// Root of every error the framework and the PNG library raise. Each class
// carries its own fixed message text; callers check class and text apart.
class Exception : public TObject, public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* ClassName() const override { return "Exception"; }
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Declares an exception class derived from Base whose ClassName() is its own name.
#define VCL_DECLARE_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                                 \
    public:                                                                    \
        using Base::Base;                                                      \
        const char* ClassName() const override { return #Name; }               \
    }

VCL_DECLARE_EXCEPTION(EConvertError, Exception);
VCL_DECLARE_EXCEPTION(EInvalidCast, Exception);
VCL_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VCL_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VCL_DECLARE_EXCEPTION(EStreamError, Exception);
VCL_DECLARE_EXCEPTION(EReadError, EStreamError);
VCL_DECLARE_EXCEPTION(EWriteError, EStreamError);
VCL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
VCL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VCL_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// Fixed framework texts.
inline constexpr const char* SInvalidCast = "Invalid class typecast";
inline constexpr const char* SOutOfMemory = "Out of memory";
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SFOpenErrorEx = "Cannot open file \"%s\". %s";
inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%s\". %s";
inline constexpr const char* SUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* SUnknownClipboardFormat = "Unsupported clipboard format";
inline constexpr const char* SJPEGError = "JPEG error: %s";

// Replaces each %s of the format, in order, with the next argument.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

// The system's description of an error number, as file errors show it.
std::string SysErrorMessage(int error);

// The absolute form of a path, as file errors name it.
std::string ExpandFileName(const std::string& path);

// Checked downcast in the framework's style: a wrong class raises EInvalidCast.
template <class Target, class Source>
Target* CheckedCast(Source* object)
{
    if (object == nullptr) return nullptr;
    auto* result = dynamic_cast<Target*>(object);
    if (result == nullptr) throw EInvalidCast(SInvalidCast);
    return result;
}
