// Text composed on the stack, for the lines of one write.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace Veltrac {

// Whole lines composed on the stack, to be written with one print_text: the
// banner, or all the lines of one report. A 64-byte report's trace and its
// two decoder lines take under 800 bytes; text beyond the capacity is cut
// off, never written past the end.
class TextBuffer {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  void append(std::string_view text) noexcept {
    const std::size_t size = std::min(text.size(), CAPACITY - size_);
    std::copy_n(text.data(), size, data_.data() + size_);
    size_ += size;
  }
  // The value in decimal, without leading zeros.
  void append_decimal(unsigned value) noexcept;

  std::string_view text() const noexcept { return {data_.data(), size_}; }

 private:
  std::array<char, CAPACITY> data_;  // only the first size_ bytes are written
  std::size_t size_ = 0;
};

}  // namespace Veltrac
