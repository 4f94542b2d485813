// The fuzzer's bytes read as choices, one after another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Takes the input's bytes one at a time; 0 once they are used up, so that
// every input, however short, makes whole choices.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Two bytes, the first the low one.
    std::uint32_t Word() { return Byte() | (std::uint32_t{Byte()} << 8); }
    bool Left() const { return at_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzz
