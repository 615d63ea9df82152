#include "trace.h"

namespace Veltrac {

PrintResult trace_report(const ReportBuffer& buffer, std::size_t n) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n && i < buffer.size(); ++i) {
    const char line[] = {HEX_DIGITS[buffer[i] >> 4], HEX_DIGITS[buffer[i] & 0x0F], ' ',
                         'c', 'o', 'u', 'c', 'o', 'u', '\n'};
    if (auto printed = print_lines(std::string_view(line, sizeof line)); !printed) return printed;
  }
  if (auto printed = print_lines("\n"); !printed) return printed;
  return print_lines("check one two one two\n");
}

}  // namespace Veltrac
