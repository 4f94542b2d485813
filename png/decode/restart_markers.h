// Decoding a file with restart markers (mARK) in parallel: each segment of
// the image data is inflated and unfiltered by a thread of its own, straight
// into the caller's rows.
// https://github.com/libspng/png-restart-marker
//
// The file is decoded this way only where the outcome is known to be the
// serial decoder's: every segment begins at an IDAT chunk's head and with a
// row filtered None or Sub, inflates on its own to exactly its rows and ends
// at a block's end (the last one with the stream's end, its Adler-32 the
// last four bytes of a chunk and the checksum of every segment's rows),
// every chunk's CRC holds, every row's filter type is one of the five, and
// ISA-L meets no code zlib would refuse. Anything else is left to the serial
// decoder, from the first IDAT chunk, as though this had not been tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "png/chunks/chunk_reader.h"
#include "png/core/byte_source.h"
#include "pngmill/pngmill.hpp"

namespace pngmill::detail {

// The segments a mARK chunk's data gives (segmentation method 0, type 0):
// their count and, for each after the first, its distance in the file from
// the one before. Nothing where the chunk is not of that form.
struct RestartMarkers {
    std::uint32_t segments = 0;
    std::vector<std::uint32_t> offsets;
};
std::optional<RestartMarkers> ParseRestartMarkers(const std::vector<std::uint8_t>& data, std::uint32_t imageHeight);

// Decodes the image data into out (rows `stride` apart) in parallel, with
// the source standing at the first IDAT chunk's data (`first`). True: every
// row is in and the source stands after the chunk the stream ended in, at
// `afterImage`. False: the source stands where it stood, and out's rows
// hold anything.
bool DecodeRestartSegments(ByteSource& source, const ChunkHead& first, const Header& header, const Metadata& metadata,
                           const DecodeOptions& options, std::uint8_t* out, std::size_t stride, std::uint64_t& afterImage);

}  // namespace pngmill::detail
