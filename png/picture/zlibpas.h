// Whole-buffer zlib operations for compressed text.
#pragma once

#include <cstddef>
#include <string>

struct ZlibBufferResult {
    bool success = false;
    std::string output;
    std::string message;  // zlib's message text on failure
};

// Inflates a zlib stream; fails on damaged or truncated input, and when the
// output would pass maxOutput bytes.
ZlibBufferResult InflateBuffer(const void* input, std::size_t length, std::size_t maxOutput);
// Deflates the bytes into one zlib stream at the level.
ZlibBufferResult DeflateBuffer(const void* input, std::size_t length, int level);
