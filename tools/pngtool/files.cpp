#include "tools/pngtool/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pngtool {

namespace {

constexpr std::size_t BufferBytes = std::size_t{1} << 16;

std::string SystemText(int error)
{
    return std::strerror(error);
}

// The new files not yet renamed into place, for the signal handler: a fixed
// table, as a handler may not allocate. Files converted into a folder are
// written by as many threads as there may be (--threads goes to 1024), each
// one file at a time; a slot is taken, then filled, then shown to the
// handler, so that it never reads a name half written.
constexpr int MostTemporaryFiles = 1024;
enum : int { SlotFree, SlotTaken, SlotReady };
char temporaryNames[MostTemporaryFiles][4096];
std::atomic<int> temporarySlot[MostTemporaryFiles];

int RememberTemporary(const std::string& name)
{
    if (name.size() >= sizeof temporaryNames[0]) return -1;
    for (int i = 0; i < MostTemporaryFiles; ++i) {
        int expected = SlotFree;
        if (temporarySlot[i].compare_exchange_strong(expected, SlotTaken)) {
            std::memcpy(temporaryNames[i], name.c_str(), name.size() + 1);
            temporarySlot[i] = SlotReady;
            return i;
        }
    }
    return -1;
}

void ForgetTemporary(int slot)
{
    if (slot >= 0) temporarySlot[slot] = SlotFree;
}

extern "C" void RemoveTemporariesAndStop(int signal)
{
    for (int i = 0; i < MostTemporaryFiles; ++i)
        if (temporarySlot[i] == SlotReady) ::unlink(temporaryNames[i]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RemoveTemporariesAndStop);
}

std::string DisplayName(const std::string& path, bool output)
{
    if (path == "-") return output ? "(standard output)" : "(standard input)";
    return path;
}

// --- input -------------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : name_(DisplayName(path))
{
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) Fail(errno);
        owned_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) Fail(errno);
    if (S_ISDIR(info.st_mode)) Fail(EISDIR);
    const off_t here = S_ISREG(info.st_mode) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    seekable_ = here >= 0;
    fileAt_ = seekable_ ? static_cast<std::uint64_t>(here) : 0;
    seen_ = fileAt_;
    buffer_.reset(new std::uint8_t[BufferBytes]);
}

InputFile::~InputFile()
{
    if (owned_) ::close(fd_);
}

void InputFile::Fail(int error) const
{
    throw FileError{name_, SystemText(error)};
}

std::size_t InputFile::ReadRaw(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) Fail(errno);
    }
}

void InputFile::Show(std::uint64_t at, const std::uint8_t* bytes, std::size_t size)
{
    if (watcher_ && size > 0) watcher_(at, bytes, size);
    seen_ = std::max(seen_, at + size);
}

std::size_t InputFile::Read(void* buffer, std::size_t count)
{
    if (count == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (begin_ == end_) {
        if (count >= BufferBytes) {
            // Large reads go straight to the caller.
            const std::uint64_t at = fileAt_;
            const std::size_t got = ReadRaw(out, count);
            fileAt_ += got;
            Show(at, out, got);
            return got;
        }
        begin_ = 0;
        end_ = ReadRaw(buffer_.get(), BufferBytes);
        Show(fileAt_, buffer_.get(), end_);
        fileAt_ += end_;
        if (end_ == 0) return 0;
    }
    const std::size_t n = std::min(count, end_ - begin_);
    std::memcpy(out, buffer_.get() + begin_, n);
    begin_ += n;
    return n;
}

std::int64_t InputFile::Position()
{
    if (!seekable_) return -1;
    return static_cast<std::int64_t>(fileAt_ - (end_ - begin_));
}

bool InputFile::Seek(std::int64_t position)
{
    if (!seekable_ || position < 0) return false;
    const auto target = static_cast<std::uint64_t>(position);
    const std::uint64_t bufferStart = fileAt_ - end_;
    if (target >= bufferStart && target <= fileAt_) {
        begin_ = static_cast<std::size_t>(target - bufferStart);
        return true;
    }
    // Bytes passed over go to the watcher first, so that it sees them all.
    if (watcher_ && target > seen_) {
        std::vector<std::uint8_t> gap(std::min<std::uint64_t>(target - seen_, BufferBytes));
        while (seen_ < target) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(target - seen_, gap.size()));
            ssize_t got;
            do {
                got = ::pread(fd_, gap.data(), want, static_cast<off_t>(seen_));
            } while (got < 0 && errno == EINTR);
            if (got < 0) Fail(errno);
            if (got == 0) break;
            Show(seen_, gap.data(), static_cast<std::size_t>(got));
        }
    }
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
    fileAt_ = target;
    begin_ = end_ = 0;
    return true;
}

void InputFile::Watch(std::function<void(std::uint64_t, const std::uint8_t*, std::size_t)> watcher)
{
    watcher_ = std::move(watcher);
}

void InputFile::ReadToEnd()
{
    std::vector<std::uint8_t> sink(BufferBytes);
    if (begin_ < end_) begin_ = end_;
    if (seekable_ && Position() < static_cast<std::int64_t>(seen_)) Seek(static_cast<std::int64_t>(seen_));
    while (Read(sink.data(), sink.size()) > 0) {
    }
}

std::vector<std::uint8_t> InputFile::ReadAll()
{
    std::vector<std::uint8_t> all;
    // A regular file is read in its own size, then to its end should it
    // have grown; anything else a buffer at a time.
    std::size_t step = BufferBytes;
    if (seekable_) {
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && info.st_size > Position()) step = static_cast<std::size_t>(info.st_size - Position());
    }
    for (;;) {
        const std::size_t old = all.size();
        all.resize(old + step);
        std::size_t got = 0;
        while (got < step) {
            const std::size_t n = Read(all.data() + old + got, step - got);
            if (n == 0) break;
            got += n;
        }
        all.resize(old + got);
        if (got < step) return all;
        // Its end, or more than it had.
        std::uint8_t probe[4096];
        const std::size_t more = Read(probe, sizeof probe);
        if (more == 0) return all;
        all.insert(all.end(), probe, probe + more);
        step = BufferBytes;
    }
}

// --- output ------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path) : path_(path), name_(DisplayName(path, true))
{
    buffer_.reserve(BufferBytes);
}

OutputFile::~OutputFile()
{
    if (owned_) ::close(fd_);
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        ForgetTemporary(slot_);
        slot_ = -1;
    }
}

void OutputFile::Fail(int error) const
{
    throw FileError{name_, SystemText(error)};
}

void OutputFile::Write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (buffer_.size() + size > BufferBytes) Flush();
    if (size >= BufferBytes) {
        Put(bytes, size);
        return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void OutputFile::Flush()
{
    Put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void OutputFile::Open()
{
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat info {};
    const bool exists = ::lstat(path_.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) Fail(errno);
    if (exists && S_ISDIR(info.st_mode)) Fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        // What standard output already is (/dev/stdout, /proc/self/fd/1) is
        // written there: opened again, a pipe of another user's or a socket
        // would refuse.
        struct stat target {}, out {};
        if (::stat(path_.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev &&
            target.st_ino == out.st_ino && !S_ISREG(target.st_mode)) {
            fd_ = STDOUT_FILENO;
            return;
        }
        // A link (followed, its target written in place), a FIFO, a device.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) Fail(errno);
        owned_ = true;
        return;
    }
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) Fail(errno);
    owned_ = true;
    temporary_ = pattern;
    slot_ = RememberTemporary(temporary_);
    if (exists) {
        // The replaced file's permissions and, where allowed, its owner.
        (void)::fchown(fd_, info.st_uid, info.st_gid);
        (void)::fchmod(fd_, info.st_mode & 07777);
    } else {
        (void)::fchmod(fd_, 0666 & ~CurrentUmask());
    }
}

void OutputFile::Put(const std::uint8_t* data, std::size_t size)
{
    // Opened at the first bytes, so that an output that gets none (the
    // input failed first) is left as it was.
    if (fd_ < 0) Open();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd_, data + done, size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::Commit()
{
    Flush();
    if (temporary_.empty()) return;
    // No fsync: a rename over the old file is what keeps it whole against
    // a failure of ours; waiting for the disk as well cost seconds over a
    // folder of small files on a busy machine.
    if (::close(fd_) != 0) {
        fd_ = -1;
        owned_ = false;
        Fail(errno);
    }
    fd_ = -1;
    owned_ = false;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    ForgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

}  // namespace pngtool
