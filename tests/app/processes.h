// Reading QR codes back with zbarimg.
#pragma once

#include <string>

#include "ui/run_command.h"

// The text zbarimg reads from the one QR code in a picture file; empty when
// it finds none.
inline std::string ReadQrCode(const std::string& file)
{
    const CommandResult result = RunCommand({"zbarimg", "--quiet", "--raw", "-Sbinary", file});
    if (result.status != 0) return {};
    return result.output;
}
