// Undoing the row filters of the PNG standard.
#pragma once

#include <cstddef>
#include <cstdint>

// row[0] is the filter type, row[1..n] the filtered bytes, undone in place
// against previous[1..n] (the row above, unfiltered). bpp is the filter step.
// Types 5 to 255 leave the row as it is.
void UnfilterRow(std::uint8_t* row, const std::uint8_t* previous, std::size_t n, unsigned bpp);
