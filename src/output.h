// Line output on the standard streams.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string_view>

namespace Veltrac {

// A line could not be written to standard output; errno of the failed write.
struct StdoutFailure {
  int error_number;
};

using PrintResult = std::expected<void, StdoutFailure>;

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

// Writes the pieces and a newline to standard output as one line, at once:
// standard output behaves as line-buffered whatever it is connected to.
PrintResult print_line(std::initializer_list<std::string_view> pieces);
inline PrintResult print_line(std::string_view line) { return print_line({line}); }

// Writes text that is made of whole lines, each already ended by its newline,
// with one write(2) where the descriptor takes it whole; nothing for no text.
PrintResult print_text(std::string_view text);

// Writes the pieces and a newline to standard error; a failure is ignored.
void print_error_line(std::initializer_list<std::string_view> pieces);
// Writes text to standard error as it is; a failure is ignored.
void print_error_text(std::string_view text);

// Opens any closed standard descriptor on /dev/null and ignores SIGPIPE, so
// that a closed pipe shows as a failed write.
void prepare_standard_streams() noexcept;

}  // namespace Veltrac
