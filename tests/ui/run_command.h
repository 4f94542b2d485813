// Running the programs the tests check results with (pdfimages, pngcheck,
// zbarimg), and reading what pdfimages lists.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// The child is given this environment unchanged. POSIX leaves the declaration to the program.
extern char** environ;

// A status of -1 means that the program could not be started or did not exit by itself, for
// example because a signal ended it.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs the program with its arguments (no shell) and collects its stdout.
inline CommandResult RunCommand(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    // Both ends close by themselves when the child starts its program; the copy made on descriptor
    // 1 does not carry the flag and stays open as its stdout.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    CommandResult result;
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    // The output is read to its end before waitpid, because a child that fills the pipe would
    // block while the parent waited for it. The end is seen only because the parent has closed its
    // own copy of the write end.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One line of "pdfimages -list".
struct PdfImage {
    int width = 0;
    int height = 0;
    std::string type;
    std::string color;
    int bitsPerComponent = 0;
    std::string encoding;
    int ppiX = 0;
    int ppiY = 0;
};

// Splits each row at white space in the order of the columns. If pdfimages cannot be run or prints
// nothing, the list is empty.
inline std::vector<PdfImage> ListPdfImages(const std::string& pdf)
{
    const CommandResult result = RunCommand({"pdfimages", "-list", pdf});
    std::vector<PdfImage> images;
    std::istringstream lines(result.output);
    std::string line;
    int row = 0;
    while (std::getline(lines, line)) {
        if (++row <= 2) continue;  // the heading and its rule
        std::istringstream fields(line);
        std::string page, num, comp, interp, object, id;
        PdfImage image;
        fields >> page >> num >> image.type >> image.width >> image.height >> image.color >> comp >>
            image.bitsPerComponent >> image.encoding >> interp >> object >> id >> image.ppiX >> image.ppiY;
        images.push_back(image);
    }
    return images;
}
