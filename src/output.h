// Line output on the standard streams.
#pragma once

#include <expected>
#include <initializer_list>
#include <string_view>

namespace Veltrac {

// A line could not be written to standard output; errno of the failed write.
struct StdoutFailure {
  int error_number;
};

using PrintResult = std::expected<void, StdoutFailure>;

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
