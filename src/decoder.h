// Decoding of the headset's event reports.
#pragma once

#include <cstddef>

#include "text_buffer.h"
#include "veltrac.h"

namespace Veltrac {

// Reports shorter than this are not decoded: the value ends at byte 6.
inline constexpr std::size_t MIN_DECODED_REPORT = 7;

// Appends the lines that the report of n delivered bytes gives under the
// given event table: none, "Unsupported event", or an event's first line and
// the line with its value.
void describe_report(BuildProfile profile, const ReportBuffer& buffer, std::size_t n,
                     TextBuffer& text) noexcept;

#if defined(VELTRAC_TRACE_BUILD)
// Appends the lines of the report under this program's event table.
inline void decode_report(const ReportBuffer& buffer, std::size_t n, TextBuffer& text) noexcept {
  describe_report(BUILD_PROFILE, buffer, n, text);
}
#endif

}  // namespace Veltrac
