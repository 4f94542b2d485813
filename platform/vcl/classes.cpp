/*
 * Implements copying between objects, byte streams over memory and files, and a file writer that
 * swaps a finished file into place. A stream class supplies Read, Write and Seek, and the TStream
 * methods build complete transfers, sizes and stream-to-stream copies from those calls. Reading
 * and writing share one position per stream, so loading a memory stream first moves its source to
 * the start, while saving writes wherever the destination stands. Transfers that cannot be
 * completed end in exceptions.
 */
#include "platform/vcl/classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

// Turns the copy round: the source is asked to write itself into this object. A null source ends
// in EConvertError with "nil" as the source's name.
void TPersistent::Assign(TPersistent* source)
{
    if (source != nullptr) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

// The last stop for a copy that neither side knows. Reached through Assign, dest is the object
// that was to receive the copy, so its class comes second in the message.
void TPersistent::AssignTo(TPersistent* dest)
{
    if (dest == nullptr) AssignError(this);
    throw EConvertError(Format(SAssignError, {ClassName(), dest->ClassName()}));
}

void TPersistent::AssignError(TPersistent* source)
{
    const char* sourceName = source != nullptr ? source->ClassName() : "nil";
    throw EConvertError(Format(SAssignError, {sourceName, ClassName()}));
}

// --- TStream -----------------------------------------------------------------

std::int64_t TStream::Size()
{
    // The size is found by going to the end and back, so the caller's position has to be saved
    // first.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

// Does nothing here, so a stream class without its own SetSize ignores the request.
void TStream::SetSize(std::int64_t) {}

std::size_t TStream::ReadFully(void* buffer, std::size_t count)
{
    auto* target = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // A Read may return less than asked before the end, so the loop asks for the rest, and
        // only 0 stops it early. Ten bytes arriving as 4, 4 and 2 land at offsets 0, 4 and 8.
        const std::size_t got = Read(target + done, count - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void TStream::ReadBuffer(void* buffer, std::size_t count)
{
    if (count != 0 && ReadFully(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::size_t count)
{
    const auto* source = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t put = Write(source + done, count - done);
        // A Write that takes nothing would keep the loop running forever. Bytes written before the
        // exception stay in the stream.
        if (put == 0) throw EWriteError(SWriteError);
        done += put;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // With any other count, copying begins at the source's current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Pieces of at most 65536 bytes bound the memory used: 150000 bytes go as 65536, 65536 and
    // 18928.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        source.ReadBuffer(buffer.data(), piece);
        WriteBuffer(buffer.data(), piece);
        left -= static_cast<std::int64_t>(piece);
    }
    return count;
}

// --- TMemoryStream -----------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    const auto size = static_cast<std::int64_t>(data_.size());
    // Seek can leave the position beyond the end; that reads as the end too, and keeps the
    // subtraction below positive.
    if (position_ >= size || count == 0) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size - position_));
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0) return 0;
    // After a Seek beyond the end, resize fills the gap with zeros. With 4 bytes held, position 10
    // and count 2, the size becomes 12 and bytes 4 to 9 are zero.
    const auto end = static_cast<std::size_t>(position_) + count;
    if (end > data_.size()) {
        // Growing by at least half the capacity saves small writes from reallocating each time: at
        // capacity 100, a need for 101 bytes reserves 150.
        if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() + data_.capacity() / 2));
        data_.resize(end);
    }
    std::memcpy(data_.data() + position_, buffer, count);
    position_ = static_cast<std::int64_t>(end);
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = static_cast<std::int64_t>(data_.size()) + offset; break;
    }
    // A position before the start becomes 0, but one past the end is kept; the data grows only
    // when something is written there.
    if (position_ < 0) position_ = 0;
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (position_ > size) position_ = size;
}

void TMemoryStream::Clear()
{
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    const std::int64_t size = stream.Size();
    // The block gets its size first so that the read can fill it in place. If the read then fails,
    // the earlier content is already gone.
    SetSize(size);
    if (size > 0) stream.ReadBuffer(data_.data(), static_cast<std::size_t>(size));
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// Writes the whole block whatever position_ is, and leaves position_ as it was.
void TMemoryStream::SaveToStream(TStream& stream)
{
    if (!data_.empty()) stream.WriteBuffer(data_.data(), data_.size());
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// --- TReadOnlyMemoryStream ---------------------------------------------------

std::size_t TReadOnlyMemoryStream::Read(void* buffer, std::size_t count)
{
    const auto size = static_cast<std::int64_t>(size_);
    if (position_ >= size || count == 0) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size - position_));
    std::memcpy(buffer, data_ + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TReadOnlyMemoryStream::Write(const void*, std::size_t)
{
    throw EWriteError(SWriteError);
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = static_cast<std::int64_t>(size_) + offset; break;
    }
    if (position_ < 0) position_ = 0;
    return position_;
}

// --- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName)
{
    if (mode == fmCreate) {
        // fmCreate is compared whole because its low two bits are 0 and would pass for fmOpenRead
        // below.
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw EFCreateError(Format(SFCreateErrorEx, {ExpandFileName(fileName), SysErrorMessage(errno)}));
        return;
    }
    int flags = O_RDONLY;
    // The low two bits alone choose the access; fmShareDenyWrite has no effect here.
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ >= 0) {
        // A folder can be opened for reading, so it is turned into an open error here, with errno
        // set for the message.
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            errno = EISDIR;
        }
    }
    if (fd_ < 0) throw EFOpenError(Format(SFOpenErrorEx, {ExpandFileName(fileName), SysErrorMessage(errno)}));
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A call interrupted by a signal is simply repeated.
        if (errno != EINTR) throw EReadError(SReadError);
    }
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t put = ::write(fd_, buffer, count);
        if (put >= 0) return static_cast<std::size_t>(put);
        if (errno != EINTR) throw EWriteError(SWriteError);
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // A refused lseek does not move the file offset, so the unchanged position is returned.
    if (result < 0) return ::lseek(fd_, 0, SEEK_CUR);
    return result;
}

void TFileStream::SetSize(std::int64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw EWriteError(SWriteError);
}

// --- WriteFileReplacing ------------------------------------------------------

void WriteFileReplacing(const std::string& fileName, const std::function<void(TStream&)>& write)
{
    namespace fs = std::filesystem;
    const fs::path target(fileName);
    // The temporary file shares the target's folder because rename cannot cross file systems. A
    // bare name has no parent path, hence ".".
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Built by appending: GCC 12 at -O3 warns of an overlapping copy
    // (-Wrestrict, a false positive of its std::string operator+ with a
    // literal first; GCC bug 105329) in "." + name + ".XXXXXX".
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (folder / hidden).string();

    const auto createError = [&](int error) {
        return EFCreateError(Format(SFCreateErrorEx, {ExpandFileName(fileName), SysErrorMessage(error)}));
    };

    // A folder named as the target can never be replaced by a file.
    struct stat existing {};
    const bool targetExists = ::stat(fileName.c_str(), &existing) == 0;
    if (targetExists && S_ISDIR(existing.st_mode)) throw createError(EISDIR);

    // mkostemp creates the file and writes its unique name over the X characters, so pattern is
    // the real path from here on.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw createError(errno);
    ::close(fd);

    // The new file gets the mode an ordinary create would give, or keeps the
    // mode of the file it replaces.
    mode_t mode = 0666;
    if (targetExists) {
        mode = existing.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 turns
        // 0666 into 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::chmod(pattern.c_str(), mode);

    try {
        {
            // The inner block closes the stream before the rename, so the target's name never
            // refers to a file still being written here.
            TFileStream stream(pattern, fmOpenWrite);
            write(stream);
        }
        if (::rename(pattern.c_str(), fileName.c_str()) != 0) throw createError(errno);
    } catch (...) {
        ::unlink(pattern.c_str());
        throw;
    }
}
