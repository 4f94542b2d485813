/*
 * Runs outside programs on pictures and turns PNG bytes into pixels and back with libpng's
 * simplified API. ReadWithZbar joins the parts: it writes the picture to a temporary file, runs
 * zbarimg on it and removes the file. Failures come back as values, such as an exit code of -1,
 * nullopt or an empty string, so the calling test decides what they mean.
 */
#include "pictures.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace qrtest {

Finished RunProgram(const std::vector<std::string>& argv)
{
    Finished finished;
    int fds[2];
    // Both ends close on exec, and the child keeps only the copy that dup2 puts at standard
    // output.
    if (pipe2(fds, O_CLOEXEC) != 0) return finished;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process holds the write end open, the read below would never see the end of
    // the output.
    close(fds[1]);
    if (started) {
        char buffer[4096];
        // The pipe is drained before waitpid, because a child that fills it would block and never
        // exit.
        for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
            finished.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (!started) return finished;
    int status = 0;
    waitpid(pid, &status, 0);
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

std::string TempFile(const std::string& name, const std::string& bytes)
{
    // The process id keeps test processes running side by side apart. Within one process the same
    // name overwrites the earlier file.
    const std::string path = testing::TempDir() + "qr_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string Tool(const char* configured)
{
    const std::string path = configured;
    return path.empty() || path.ends_with("NOTFOUND") ? std::string() : path;
}

std::optional<RgbaImage> DecodeRgba(const std::string& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    RgbaImage rgba;
    rgba.width = static_cast<int>(image.width);
    rgba.height = static_cast<int>(image.height);
    rgba.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) return std::nullopt;
    return rgba;
}

std::string OverWhite(const RgbaImage& image, const std::uint8_t borderRgba[4], int border)
{
    auto grey = [](const std::uint8_t* p) {
        // The weights add up to 1000, so white stays 255. For 00008bc0 luma is 15, and laid over
        // white it becomes (15 * 192 + 255 * 63) / 255 = 74.
        const int luma = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
        return static_cast<std::uint8_t>((luma * p[3] + 255 * (255 - p[3])) / 255);
    };
    const int width = image.width + 2 * border;
    const int height = image.height + 2 * border;
    std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * height, grey(borderRgba));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            page[static_cast<std::size_t>(y + border) * width + x + border] = grey(image.At(x, y));
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(width);
    out.height = static_cast<png_uint_32>(height);
    out.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With no buffer given, this call just works out the size that the second one needs.
    if (!png_image_write_to_memory(&out, nullptr, &size, 0, page.data(), 0, nullptr)) return {};
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&out, png.data(), &size, 0, page.data(), 0, nullptr)) return {};
    png.resize(size);
    return png;
}

std::string ReadWithZbar(const std::string& zbarimg, const std::string& png)
{
    const std::string path = TempFile("read.png", png);
    Finished finished = RunProgram({zbarimg, "--nodbus", "--raw", "-q", "-Stest-inverted", path});
    std::filesystem::remove(path);
    // One line break goes, so a text that ends in its own keeps it.
    if (finished.output.ends_with('\n')) finished.output.pop_back();
    return finished.output;
}

}  // namespace qrtest
