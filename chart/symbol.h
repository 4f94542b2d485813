// The QR symbol of some data as a module matrix: one encoding, drawn by
// every picture the service makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chart/request_helpers.h"

namespace chart {

struct Symbol {
    int width = 0;                      // modules on a side
    std::vector<std::uint8_t> modules;  // width x width, rows top down; 1 is dark

    bool Dark(int row, int column) const { return modules[static_cast<std::size_t>(row) * width + column] != 0; }
};

// Either the symbol or why there is none.
struct EncodedSymbol {
    std::optional<Symbol> symbol;
    bool tooLong = false;  // the data does not fit the largest symbol at the level
};

// Encodes the data at the level in the smallest symbol version that holds
// it. Safe to call from several threads at once.
EncodedSymbol EncodeSymbol(const std::string& data, ErrorCorrection level);

char LevelLetter(ErrorCorrection level);

}  // namespace chart
