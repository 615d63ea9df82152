// The raw report trace: Veltrac-trace prints every delivered byte before the
// report is decoded; Veltrac prints no trace at all.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

struct TraceCase {
  const char* name;
  std::string reads;    // scenario read steps
  std::string trace;    // Veltrac-trace's lines for them
  std::string monitor;  // Veltrac's lines for them
};

const std::string MARKER(TRACE_MARKER);

// Bytes 07..3F, to follow the first seven of a full report.
std::string ramp_hex() {
  std::string hex;
  for (int byte = 0x07; byte <= 0x3F; ++byte) {
    char token[4];
    std::snprintf(token, sizeof token, " %02X", byte);
    hex += token;
  }
  return hex;
}

const TraceCase TRACES[] = {
    {"full_64_byte_report", "read 01 02 03 0F 00 55 03" + ramp_hex() + "\n",
     "01 coucou\n02 coucou\n03 coucou\n0F coucou\n00 coucou\n55 coucou\n03 coucou\n" +
         trace_of(ramp_hex()) + BATTERY_85_3,
     BATTERY_85_3},
    {"two_byte_read", "read 0F 55\n", "0F coucou\n55 coucou\n" + MARKER, ""},
    {"zero_byte_read", "read\n", MARKER, ""},
    {"mic_code_is_unsupported_here", "read 00 00 00 A6 00 00 00\n",
     "00 coucou\n00 coucou\n00 coucou\nA6 coucou\n00 coucou\n00 coucou\n00 coucou\n" + MARKER +
         std::string(UNSUPPORTED),
     mic_lines("true")},
    {"bytes_from_0x80_unsigned", "read 80 9A FF 10 C3 01 FE\n",
     "80 coucou\n9A coucou\nFF coucou\n10 coucou\nC3 coucou\n01 coucou\nFE coucou\n" + MARKER +
         charging_lines("true"),
     charging_lines("true")},
    {"hex_digits_upper_case_and_padded", "read 0A 0B 0C 0D 0E 0F AB CD EF\n",
     "0A coucou\n0B coucou\n0C coucou\n0D coucou\n0E coucou\n0F coucou\nAB coucou\nCD coucou\nEF "
     "coucou\n" +
         MARKER + std::string(UNSUPPORTED),
     std::string(UNSUPPORTED)},
    // Only the delivered bytes, never what earlier reads left in the buffer.
    {"short_read_after_full_report", "read FF*64\nread 01 02\nread\n",
     repeat("FF coucou\n", 64) + MARKER + std::string(UNSUPPORTED) + "01 coucou\n02 coucou\n" +
         MARKER + MARKER,
     std::string(UNSUPPORTED)},
};

class TraceTest : public testing::TestWithParam<TraceCase> {};

TEST_P(TraceTest, TraceBuildPrintsBytesMonitorBuildDoesNot) {
  const TraceCase& c = GetParam();
  const std::string scenario = c.reads + std::string(READ_FAILS);
  const std::string& start = OPENED;
  {
    SCOPED_TRACE(TRACE.name);
    const auto [result, log] = run_scenario(TRACE, scenario);
    EXPECT_RUN(result, start + c.trace + std::string(IO_ERROR_LINE), "", "exit 0");
  }
  {
    SCOPED_TRACE(MONITOR.name);
    const auto [result, log] = run_scenario(MONITOR, scenario);
    EXPECT_RUN(result, start + c.monitor + std::string(IO_ERROR_LINE), "", "exit 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, TraceTest, testing::ValuesIn(TRACES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
