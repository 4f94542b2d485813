// Where pngtool reads and writes: files by name, "-" for standard input and
// output, and output that never replaces what is not a regular file.
#pragma once

#include <pngmill/pngmill.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

namespace pngtool {

// A file that could not be opened, read or written: its name and the
// system's account of it.
struct FileError {
    std::string file;
    std::string message;
};

// How a file is named in messages: "-" reads as standard input or output.
std::string DisplayName(const std::string& path, bool output = false);

// An input file read in pieces through a buffer; it can go back and forth
// where the file is a regular one (which lets the decoder read ahead), and
// cannot where it is a pipe or a terminal.
class InputFile final : public pngmill::Reader {
public:
    explicit InputFile(const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::int64_t Position() override;
    bool Seek(std::int64_t position) override;

    // Sees every byte handed out, with its place in the file. Where a seek
    // passes over bytes it has not seen, it is handed those bytes first, so
    // it sees the file from its start in order (seeking back repeats bytes
    // it saw, which it is told again with their place).
    void Watch(std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t size)> watcher);
    // The rest of the file, up to its end, through the watcher.
    void ReadToEnd();
    // The whole file from here, into memory.
    std::vector<std::uint8_t> ReadAll();
    const std::string& Name() const { return name_; }
    bool Seekable() const { return seekable_; }

private:
    std::size_t ReadRaw(void* buffer, std::size_t count);
    void Show(std::uint64_t at, const std::uint8_t* bytes, std::size_t size);
    [[noreturn]] void Fail(int error) const;

    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    std::string name_;
    // Not zeroed: pages a small file never reaches are never touched.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;     // the next byte of the buffer to hand out
    std::size_t end_ = 0;       // the end of the bytes in the buffer
    std::uint64_t fileAt_ = 0;  // the place in the file of the buffer's end
    std::uint64_t seen_ = 0;    // the bytes the watcher has seen
    std::function<void(std::uint64_t, const std::uint8_t*, std::size_t)> watcher_;
};

// An output, chosen by what its name stands for:
// - "-": standard output, written as it comes;
// - a regular file, or a name that does not exist yet: a new file in the
//   same folder, renamed over the name once it is written whole (keeping
//   the old file's permissions), so a failure leaves the old file as it was;
// - anything else that exists (a symbolic link, a FIFO, a character device
//   such as /dev/null or /dev/stdout): opened and written in place, never
//   unlinked or replaced; a link is followed to what it points at.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // without Commit: the new file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, std::size_t size);
    // Everything written is in place (a new file renamed over the name).
    void Commit();
    const std::string& Name() const { return name_; }

private:
    void Open();
    void Put(const std::uint8_t* data, std::size_t size);
    void Flush();
    [[noreturn]] void Fail(int error) const;

    std::string path_;
    std::string name_;
    std::string temporary_;  // the new file, where there is one
    int slot_ = -1;          // its place in the signal handler's table
    int fd_ = -1;
    bool owned_ = false;
    std::vector<std::uint8_t> buffer_;
};

// Removes a new file left by an OutputFile when the program is stopped by
// a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE).
void RemoveTemporaryFilesOnSignals();

}  // namespace pngtool
