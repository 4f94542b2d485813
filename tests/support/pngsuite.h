// Where the tests find PngSuite, the PNG conformance set. It is not part of
// this repository: it is read from the folder PNGSUITE_DIR names, or from
// ../shared/testdata/pngsuite beside the source tree. Tests that need it
// start with REQUIRE_PNGSUITE(), which skips them, saying how to point them
// at the suite, when neither folder exists.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testpng {

inline std::string PngSuiteDir()
{
    namespace fs = std::filesystem;
    const char* configured = std::getenv("PNGSUITE_DIR");
    const fs::path folder = configured != nullptr && *configured != '\0' ? fs::path(configured)
                                                                          : fs::path(QR_DEFAULT_PNGSUITE_DIR);
    std::error_code error;
    return fs::is_directory(folder, error) ? folder.string() : std::string();
}

inline const char* PngSuiteMissing()
{
    return "PngSuite not found: set PNGSUITE_DIR to its folder, or place it at ../shared/testdata/pngsuite "
           "beside the source tree";
}

// The path of one file of the suite; call REQUIRE_PNGSUITE() before.
inline std::string SuiteFile(const std::string& name)
{
    return (std::filesystem::path(PngSuiteDir()) / name).string();
}

}  // namespace testpng

#define REQUIRE_PNGSUITE() \
    if (testpng::PngSuiteDir().empty()) GTEST_SKIP() << testpng::PngSuiteMissing()
