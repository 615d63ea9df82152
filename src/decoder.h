// Decoding of the headset's event reports.
#pragma once

#include <cstddef>
#include <string_view>

#include "output.h"
#include "veltrac.h"

namespace Veltrac {

// The lines one report produces: none, the first line alone, or the first
// line and a second line that gives the value. Each line ends with its
// newline.
struct DecodedReport {
  std::size_t line_count = 0;
  std::string_view first_line;
  char second_line[32] = {};
  std::size_t second_line_size = 0;

  std::string_view second_line_text() const { return {second_line, second_line_size}; }
};

// Reports shorter than this are not decoded: the value ends at byte 6.
inline constexpr std::size_t MIN_DECODED_REPORT = 7;

// What the report of n delivered bytes means under the given event table.
DecodedReport describe_report(BuildProfile profile, const ReportBuffer& buffer,
                              std::size_t n) noexcept;

// Prints the lines of the report under this program's event table.
PrintResult decode_report(const ReportBuffer& buffer, std::size_t n);

}  // namespace Veltrac
