#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder.h"

namespace Veltrac {
namespace {

ReportBuffer report(std::uint8_t code, std::uint8_t byte5, std::uint8_t byte6 = 0) {
  ReportBuffer buffer{};
  buffer[3] = code;
  buffer[5] = byte5;
  buffer[6] = byte6;
  return buffer;
}

std::vector<std::string> lines(BuildProfile profile, const ReportBuffer& buffer, std::size_t n) {
  const DecodedReport decoded = describe_report(profile, buffer, n);
  std::vector<std::string> out;
  auto add = [&](std::string_view line) {
    EXPECT_TRUE(line.ends_with('\n')) << line;
    out.emplace_back(line.substr(0, line.size() - 1));
  };
  if (decoded.line_count >= 1) add(decoded.first_line);
  if (decoded.line_count == 2) add(decoded.second_line_text());
  return out;
}

struct DecodeCase {
  std::uint8_t code, byte5, byte6;
  std::vector<std::string> monitor;  // the trace build prints the same unless given
  std::vector<std::string> trace = {};
};

TEST(DecodeReport, EventTableOfBothBuilds) {
  const std::vector<DecodeCase> cases = {
      {0x0F, 0x55, 0x03, {"Received battery change event", "Battery Percentage: 85.3%"}},
      {0x0F, 0xE8, 0x03, {"Received battery change event", "Battery Percentage: 100.0%"}},
      {0x0F, 0x05, 0x00, {"Received battery change event", "Battery Percentage: 0.5%"}},
      {0x0F, 0x00, 0x00, {"Received battery change event", "Battery Percentage: 0.0%"}},
      {0x0F, 0x0A, 0x00, {"Received battery change event", "Battery Percentage: 1.0%"}},
      {0x0F, 0xFF, 0xFF, {"Received battery change event", "Battery Percentage: 6553.5%"}},
      {0x10, 1, 0, {"Received charging state change event", "Charging: true"}},
      {0x10, 0, 0, {"Received charging state change event", "Charging: false"}},
      {0x10, 2, 0, {"Received charging state change event", "Charging: false"}},
      {0x10, 0xFF, 1, {"Received charging state change event", "Charging: false"}},
      {0xA6, 0, 0, {"Received mic state change event", "Micro actif: true"}, {"Unsupported event"}},
      {0xA6, 1, 0, {"Received mic state change event", "Micro actif: false"}, {"Unsupported event"}},
      {0xA6, 0xFF, 0, {"Received mic state change event", "Micro actif: false"}, {"Unsupported event"}},
      {0x00, 0, 0, {"Unsupported event"}},
      {0xFF, 1, 0, {"Unsupported event"}},
      {0x0E, 1, 0, {"Unsupported event"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " byte5 " << int(c.byte5));
    const ReportBuffer buffer = report(c.code, c.byte5, c.byte6);
    EXPECT_EQ(lines(BuildProfile::MonitorBuild, buffer, 7), c.monitor);
    EXPECT_EQ(lines(BuildProfile::TraceBuild, buffer, 64), c.trace.empty() ? c.monitor : c.trace);
  }
}

TEST(DecodeReport, EveryBatteryValueIsQuotientPointRemainder) {
  for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
    const ReportBuffer buffer = report(0x0F, raw & 0xFF, raw >> 8);
    const DecodedReport decoded = describe_report(BuildProfile::MonitorBuild, buffer, 7);
    const std::string expected =
        "Battery Percentage: " + std::to_string(raw / 10) + "." + std::to_string(raw % 10) + "%\n";
    ASSERT_EQ(decoded.second_line_text(), expected) << "raw " << raw;
  }
}

TEST(DecodeReport, ReadsShorterThanSevenBytesAreNotDecoded) {
  const ReportBuffer buffer = report(0x0F, 0x55, 0x03);
  for (std::size_t n = 0; n < 7; ++n) {
    EXPECT_EQ(describe_report(BuildProfile::MonitorBuild, buffer, n).line_count, 0u) << n;
    EXPECT_EQ(describe_report(BuildProfile::TraceBuild, buffer, n).line_count, 0u) << n;
  }
  EXPECT_EQ(describe_report(BuildProfile::MonitorBuild, buffer, 7).line_count, 2u);
}

}  // namespace
}  // namespace Veltrac
