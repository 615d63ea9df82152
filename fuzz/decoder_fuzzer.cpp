// Fuzzes the event decoder and the raw report trace with every report length
// from 0 to 64 and any buffer contents, in both build profiles.
//
// Input: the first byte chooses the delivered length (mod 65); the following
// bytes fill the report buffer from its start, the rest stays zero. Bytes past
// the delivered length stand for what earlier reads left in the buffer.
//
// Checked: a report yields only lines of its profile's event table, with the
// value the table gives for its bytes; reads of at most 2 bytes yield nothing
// and reads of 7 bytes or more are always decoded; the trace gives one line
// per delivered byte, an empty line and the marker, and the decoder's lines
// follow it whole in the same buffer, as the trace build writes them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "decoder.h"
#include "trace.h"
#include "veltrac.h"

namespace {

using Veltrac::BuildProfile;
using Veltrac::ReportBuffer;
using Veltrac::TextBuffer;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "decoder_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// The lines of a report as the event table gives them, written independently
// of the decoder.
std::string expected_lines(BuildProfile profile, const ReportBuffer& buffer) {
  const unsigned code = buffer[3];
  const unsigned state = buffer[5];
  if (code == 0x0F) {
    const unsigned raw = state + 256u * buffer[6];
    char value[32];
    std::snprintf(value, sizeof value, "%u.%u%%", raw / 10, raw % 10);
    return std::string("Received battery change event\nBattery Percentage: ") + value + "\n";
  }
  if (code == 0x10) {
    return std::string("Received charging state change event\nCharging: ") +
           (state == 1 ? "true" : "false") + "\n";
  }
  if (code == 0xA6 && profile == BuildProfile::MonitorBuild) {
    return std::string("Received mic state change event\nMicro actif: ") +
           (state == 0 ? "true" : "false") + "\n";
  }
  return "Unsupported event\n";
}

void check_decoder(BuildProfile profile, const ReportBuffer& buffer, std::size_t n) {
  TextBuffer text;
  Veltrac::describe_report(profile, buffer, n, text);
  const std::string lines(text.text());
  if (n <= 2) {
    check(lines.empty(), "a read of at most 2 bytes was decoded", lines);
  } else if (n >= 7 || !lines.empty()) {
    check(lines == expected_lines(profile, buffer), "lines outside the event table", lines);
  }
}

// The trace build's text for the report: the trace, then the decoder's lines
// as they come on their own.
void check_trace(const ReportBuffer& buffer, std::size_t n) {
  TextBuffer text;
  Veltrac::trace_report(buffer, n, text);
  Veltrac::describe_report(BuildProfile::TraceBuild, buffer, n, text);

  std::string expected;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    expected += {HEX[buffer[i] >> 4], HEX[buffer[i] & 0xF]};
    expected += " coucou\n";
  }
  expected += "\ncheck one two one two\n";
  TextBuffer decoded;
  Veltrac::describe_report(BuildProfile::TraceBuild, buffer, n, decoded);
  expected += decoded.text();
  check(text.text() == expected, "unexpected trace", text.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0] % (Veltrac::REPORT_BUFFER_SIZE + 1);
  ReportBuffer buffer{};
  std::memcpy(buffer.data(), data + 1, std::min(size - 1, buffer.size()));

  check_decoder(BuildProfile::MonitorBuild, buffer, n);
  check_decoder(BuildProfile::TraceBuild, buffer, n);
  check_trace(buffer, n);
  return 0;
}
