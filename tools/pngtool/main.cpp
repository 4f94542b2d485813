// pngtool: what the PNG library reads, checks and writes, from the command
// line. Built on the library's public interface alone (pngmill/pngmill.hpp).
//
//   pngtool info [--json] FILE...
//   pngtool check [--quiet] [--strict] FILE...
//   pngtool dump FILE OUT.pam [--maxval 255|65535]
//   pngtool convert IN OUT [--optimize] [settings]
//   pngtool convert --out-dir DIR IN... [--optimize] [settings]
//
// "-" is standard input or output. Exit status: 0 every file was handled,
// 1 some file could not be, 2 a bad command line.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "tools/pngtool/tool.h"

#ifndef PNGTOOL_VERSION
// Used when the build passes no version of its own; printed by --version.
#define PNGTOOL_VERSION "unknown"
#endif

namespace pngtool {

namespace {

// Goes to standard output when asked for by --help, and to standard error when the command is
// missing or unknown. It lists the commands by hand, so a row added to the table in main needs a
// line here too.
constexpr const char* MainUsage =
    "usage: pngtool COMMAND ARGS...\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE...     print the header, transparency, gamma and chunk list\n"
    "  check FILE...             decode each file whole, check every CRC and checksum,\n"
    "                            and tell each file's outcome on one line\n"
    "  dump FILE OUT.pam         write the pixels as a PAM file (RGB_ALPHA), row by row\n"
    "  convert IN OUT [...]      write IN again as OUT, losslessly; --optimize for the\n"
    "                            smallest file; --out-dir DIR for many files at once\n"
    "\n"
    "FILE, IN and OUT may be '-': standard input or output.\n"
    "Exit status: 0 every file was handled, 1 some file could not be, 2 a bad\n"
    "command line. 'pngtool COMMAND --help' tells more about a command;\n"
    "'pngtool --version' the version.\n";

}  // namespace

// Reached through the command table in main, which prints it for 'info --help'. The text spells
// out the output's keys and JSON members, so a change to those has to be made here as well.
const char* const InfoUsage =
    "usage: pngtool info [--json] FILE...\n"
    "\n"
    "Reads each FILE whole (every row is decoded) and prints 'key: value' lines:\n"
    "width, height, bit-depth, colour-type, interlace, transparency (none,\n"
    "color-key or partial), gamma (the gAMA chunk's gamma, as 0.45455, or none)\n"
    "and chunks (the file's chunk types in order, a run of IDAT chunks once).\n"
    "With several files, each block starts with 'file: NAME' and blocks are\n"
    "apart by an empty line.\n"
    "\n"
    "  --json   one JSON object a line for each file: file, header, transparency,\n"
    "           gamma (a number, or null), chunks (type, size and offset of each,\n"
    "           in order), texts (keyword and text in UTF-8, from tEXt and zTXt as\n"
    "           Latin-1, from iTXt as UTF-8; bytes that are not UTF-8 become\n"
    "           U+FFFD), and error (message, chunk, offset) where the file is damaged.\n"
    "\n"
    "A file that cannot be read is named on standard error with the reason;\n"
    "the exit status is then 1.\n";

// The --strict example rests on the format: a gAMA chunk holds one four-byte value, so one of 3
// bytes cannot be read, and whether that fails the file is what the setting decides.
const char* const CheckUsage =
    "usage: pngtool check [--quiet] [--strict] FILE...\n"
    "\n"
    "Decodes each FILE whole and checks the CRC of every chunk (image data after\n"
    "the image's last row too) and the image data's checksum. Prints one line a\n"
    "file, 'NAME: OK (WxH, DEPTH-bit TYPE, interlacing, N chunks)' or\n"
    "'NAME: FAILED: REASON (CHUNK chunk at byte N)'. Exit status 0 only if every\n"
    "file is good.\n"
    "\n"
    "  --quiet   print only the files that fail\n"
    "  --strict  an ancillary chunk that cannot be (a gAMA of 3 bytes, text\n"
    "            without a keyword) fails the file; by default it is passed over,\n"
    "            as most decoders do\n";

// Numbers for the two settings of --maxval: a 16-bit sample 0x12FF gives 0x12 at 255, and a 4-bit
// sample 7 becomes 7 * 4369 = 30583 at 65535.
const char* const DumpUsage =
    "usage: pngtool dump FILE OUT.pam [--maxval 255|65535]\n"
    "\n"
    "Writes the decoded image as a PAM file (P7, DEPTH 4, TUPLTYPE RGB_ALPHA): each\n"
    "pixel's samples as they are in the file (no gamma applied), its alpha from\n"
    "the alpha channel or the transparency chunk (opaque otherwise). Rows are\n"
    "written as they are decoded, so memory stays small for any image (an\n"
    "interlaced one is put together whole first).\n"
    "\n"
    "  --maxval N  255: 8-bit samples (16-bit samples give their high byte);\n"
    "              65535: 16-bit samples (lower depths scaled exactly).\n"
    "              Default: 65535 for 16-bit images, 255 for the others.\n"
    "\n"
    "OUT: see 'pngtool convert --help'. Nothing is written for an image that\n"
    "fails before its first row.\n";

// The list under --optimize follows FindReductions in reduce.cpp: 256 colours is the limit of its
// ColourTable, and the type is kept by the refusals of ChunksThatStay and by the tests for an ICC
// profile and a suggested palette. A change to those rules has to be told here too.
const char* const ConvertUsage =
    "usage: pngtool convert IN OUT [--optimize] [--mode fast|default|small]\n"
    "                       [--level 0..9] [--filters LIST] [--strategy LIST]\n"
    "                       [--interlace 0|1] [--idat-limit N] [--threads N] [--verbose]\n"
    "       pngtool convert --out-dir DIR IN... [the same settings]\n"
    "\n"
    "Writes IN again as OUT with every sample as it was (16-bit ones too, no gamma\n"
    "applied) and every chunk (in the library's order; restart markers are\n"
    "written anew). Every pixel of OUT is read back and compared before it is\n"
    "written. By default the library's default encoding, in the colour type and\n"
    "bit depth of IN.\n"
    "\n"
    "  --optimize      the smallest file: tries the filters, zlib's levels and\n"
    "                  strategies (on samples of rows for a large image, then the\n"
    "                  best three whole), and the colour types and depths that hold\n"
    "                  the same pixels: a palette for up to 256 colours (alpha by\n"
    "                  tRNS), grey for grey colour images, 8 bits for 16-bit samples\n"
    "                  whose two bytes are equal, lower depths for palettes and\n"
    "                  grey, no alpha channel where all is opaque, a colour key\n"
    "                  for one fully transparent colour. bKGD and sBIT are\n"
    "                  converted to the new colour type (sBIT for the channels it\n"
    "                  has); the type is kept where a chunk would not survive the\n"
    "                  change (hIST, an unknown chunk that is not safe to copy, an\n"
    "                  ICC profile between grey and colour, a suggested palette).\n"
    "                  IN is kept as it is when nothing tried is smaller.\n"
    "  --mode M        the encoder's aim: fast, default or small\n"
    "  --level N       zlib compression level, 0 to 9 (default: the mode's)\n"
    "  --filters LIST  row filters, comma-separated: none, sub, up, average,\n"
    "                  paeth, adaptive (all: adaptive, the encoder's choice per\n"
    "                  row); several are each tried and the smallest file kept\n"
    "  --strategy LIST zlib strategies: default, filtered, rle, huffman; several\n"
    "                  are each tried\n"
    "  --interlace N   0 rows in order, 1 Adam7 (default: as IN)\n"
    "  --idat-limit N  largest IDAT chunk in bytes, 65535 to 2147483647 (default\n"
    "                  65536; with --optimize, one chunk)\n"
    "  --out-dir DIR   write each IN into the folder DIR under its own name (DIR\n"
    "                  may be IN's own folder: each file is then replaced once\n"
    "                  its new form is whole); several files are converted at once\n"
    "                  and the threads shared out among them. A file that fails is\n"
    "                  told and left as it was, and the others are still written;\n"
    "                  the exit status is then 1\n"
    "  --threads N     threads at work (default: the CPUs the process may use)\n"
    "  --verbose       tell on standard error what was chosen and the sizes\n"
    "\n"
    "OUT: '-' is standard output. A regular file is replaced only once it is\n"
    "written whole (a new file in its folder, with its permissions, renamed over\n"
    "it). Anything else that exists - a symbolic link (its target), a FIFO, a\n"
    "device such as /dev/null or /dev/stdout - is written in place, never\n"
    "removed or replaced.\n";

}  // namespace pngtool

namespace {

bool IsHelp(std::string_view arg)
{
    // Whole words only: --helpful is not taken as a request for help.
    return arg == "--help" || arg == "-h";
}

}  // namespace

// Settles first what needs no command (nothing given, help, version), then looks the name up in
// the table, answers a request for that command's help, and at last runs it. The command's result
// is the exit status; a UsageError thrown on the way becomes ExitUsage.
int main(int argc, char** argv)
{
    using namespace pngtool;
    // The program's own name is left out, so args[0] is the command.
    Arguments args(argv + 1, argv + argc);
    // Tested first, because the lines after it read args[0].
    if (args.empty()) {
        std::fputs(MainUsage, stderr);
        return ExitUsage;
    }
    // Only the first word counts here; help asked for after a command's name gets that command's
    // text further down.
    if (IsHelp(args[0])) {
        std::fputs(MainUsage, stdout);
        return ExitOk;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::printf("pngtool %s (pngmill %s)\n", PNGTOOL_VERSION, pngmill::Version());
        return ExitOk;
    }
    const std::string_view command = args[0];
    args.erase(args.begin());
    // One row of the table: the word typed, the function that does the work and gives the exit
    // status, and the text its --help prints.
    struct Command {
        std::string_view name;
        int (*run)(const Arguments&);
        const char* usage;
    };
    static const Command commands[] = {
        {"info", Info, InfoUsage}, {"check", Check, CheckUsage}, {"dump", Dump, DumpUsage}, {"convert", Convert, ConvertUsage}};
    const Command* chosen = nullptr;
    // The names differ, so at most one row matches and running on to the end changes nothing.
    for (const Command& c : commands)
        if (c.name == command) chosen = &c;
    if (chosen == nullptr) {
        // A string_view need not end in a null, so the length goes along as the precision, which
        // printf takes as an int.
        std::fprintf(stderr, "pngtool: unknown command '%.*s'\n\n%s", static_cast<int>(command.size()), command.data(), MainUsage);
        return ExitUsage;
    }
    // Help is looked for in every place up to '--', before the command checks anything, so
    // 'convert IN --help' works though OUT is absent. After '--' the words are left to the
    // command: 'info -- -h' runs Info with -h still among its arguments.
    for (const auto& arg : args) {
        if (arg == "--") break;
        if (IsHelp(arg)) {
            std::fputs(chosen->usage, stdout);
            return ExitOk;
        }
    }
    RemoveTemporaryFilesOnSignals();
    // Encoders and decoders, one after another, take and give back the same
    // large blocks (zlib's window and tables, row buffers): kept by the
    // allocator, they are not faulted in from the system again each time,
    // which was half the time of trials on small images.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Memory freed at the heap's top goes back to the system only past 256 MiB, and the line above
    // keeps blocks under 32 MiB in the heap. Both are set before the command allocates, as a block
    // already mapped is unmapped when freed.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    try {
        return chosen->run(args);
    } catch (const UsageError& error) {
        // The exception brings its own usage text, so this handler need not know which command
        // threw it.
        std::fprintf(stderr, "pngtool: %s\n\n%s", error.message.c_str(), error.usage);
        return ExitUsage;
    }
}
