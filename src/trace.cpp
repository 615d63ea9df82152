#include "trace.h"

#include <string_view>

namespace Veltrac {
namespace {

constexpr std::size_t BYTE_LINE_SIZE = sizeof "0F coucou\n" - 1;
constexpr std::string_view MARKER = "\ncheck one two one two\n";

// A full report's trace leaves room for the decoder's two lines, under 64
// bytes each.
static_assert(REPORT_BUFFER_SIZE * BYTE_LINE_SIZE + MARKER.size() + 128 <= TextBuffer::CAPACITY);

}  // namespace

void trace_report(const ReportBuffer& buffer, std::size_t n, TextBuffer& text) noexcept {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n && i < buffer.size(); ++i) {
    char line[] = "00 coucou\n";
    static_assert(sizeof line - 1 == BYTE_LINE_SIZE);
    line[0] = HEX_DIGITS[buffer[i] >> 4];
    line[1] = HEX_DIGITS[buffer[i] & 0x0F];
    text.append(std::string_view(line, BYTE_LINE_SIZE));
  }
  text.append(MARKER);
}

}  // namespace Veltrac
