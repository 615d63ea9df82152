/*
 * Checks how a headset report becomes text under both build profiles. A helper builds a buffer
 * from an event code and its payload bytes, describe_report turns it into text, and the result is
 * compared whole or split into lines. Tables cover chosen events and battery levels, and a sweep
 * reads every 16-bit level back from its printed form. The remaining tests vary the bytes that
 * should not count and the length of the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder.h"

namespace Veltrac {
namespace {

// Leaves the bytes not given at zero. For a battery event byte5 is the low and byte6 the high half
// of the level: 0x55 and 0x03 make 0x0355, 853 tenths.
ReportBuffer report(std::uint8_t code, std::uint8_t byte5, std::uint8_t byte6 = 0) {
  ReportBuffer buffer{};
  buffer[3] = code;
  buffer[5] = byte5;
  buffer[6] = byte6;
  return buffer;
}

// The text that describe_report appends for the report.
std::string text_of(BuildProfile profile, const ReportBuffer& buffer, std::size_t n) {
  TextBuffer text;
  describe_report(profile, buffer, n, text);
  return std::string(text.text());
}

// That text as lines without their newlines; each line must end with one.
std::vector<std::string> lines(BuildProfile profile, const ReportBuffer& buffer, std::size_t n) {
  const std::string text = text_of(profile, buffer, n);
  // The loop below takes only text that ends in a newline, so without this check an unfinished
  // last line would vanish unnoticed.
  EXPECT_TRUE(text.empty() || text.ends_with('\n')) << text;
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

struct DecodeCase {
  std::uint8_t code, byte5, byte6;
  std::vector<std::string> monitor;  // the trace build prints the same unless given
  std::vector<std::string> trace = {};
};

TEST(DecodeReport, EventTableOfBothBuilds) {
  // Charging is true only for a byte5 of 1 and the microphone active only for 0; the other values
  // listed read as false. The level is not capped at 100: FF FF prints 6553.5%.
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
      {0xA6,
       1,
       0,
       {"Received mic state change event", "Micro actif: false"},
       {"Unsupported event"}},
      {0xA6,
       2,
       0,
       {"Received mic state change event", "Micro actif: false"},
       {"Unsupported event"}},
      {0xA6,
       0xFF,
       0,
       {"Received mic state change event", "Micro actif: false"},
       {"Unsupported event"}},
      {0x00, 0, 0, {"Unsupported event"}},
      {0xFF, 1, 0, {"Unsupported event"}},
      // The events' neighbours.
      {0x0E, 1, 0, {"Unsupported event"}},
      {0x11, 1, 0, {"Unsupported event"}},
      {0xA5, 0, 0, {"Unsupported event"}},
      {0xA7, 0, 0, {"Unsupported event"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " byte5 " << int(c.byte5));
    const ReportBuffer buffer = report(c.code, c.byte5, c.byte6);
    EXPECT_EQ(lines(BuildProfile::MonitorBuild, buffer, 7), c.monitor);
    EXPECT_EQ(lines(BuildProfile::TraceBuild, buffer, 64), c.trace.empty() ? c.monitor : c.trace);
  }
}

// Only byte 3 (the code), byte 5 and, for the battery, byte 6 count: the
// other bytes, the event codes among them, change nothing.
TEST(DecodeReport, OtherBytesAreIgnored) {
  for (const std::uint8_t code : {0x0F, 0x10, 0xA6, 0x00}) {
    const ReportBuffer plain = report(code, 0x01, 0x02);
    ReportBuffer filled;
    // Event codes are spread over the bytes that should not count, so a decoder that took the code
    // from the wrong place would give another text.
    filled.fill(0xA6);
    filled[0] = 0x0F;
    filled[1] = 0x10;
    filled[2] = 0xA6;
    filled[4] = 0x0F;
    filled[3] = code;
    filled[5] = 0x01;
    // Byte 6 keeps its value only for the battery, where 0x01 and 0x02 give 51.3%; for the other
    // codes 0xFF shows that it is ignored.
    filled[6] = code == 0x0F ? 0x02 : 0xFF;
    for (const BuildProfile profile : {BuildProfile::MonitorBuild, BuildProfile::TraceBuild}) {
      const std::string expected = text_of(profile, plain, 64);
      EXPECT_EQ(text_of(profile, filled, 64), expected) << int(code);
      EXPECT_EQ(text_of(profile, filled, 7), expected) << int(code);
    }
  }
}

// The level's two bytes, low byte first, as tenths of a percent: chosen
// values and their texts, written out.
TEST(DecodeReport, BatteryValuesAsPrinted) {
  // Several pairs sit at an edge: 0.9 and 1.0 where the whole percent steps up, 25.5 and 25.6
  // where the low byte carries into the high one (0x00FF, 0x0100).
  const struct {
    unsigned char low, high;
    const char* percent;
  } cases[] = {
      {0x00, 0x00, "0.0"},  {0x09, 0x00, "0.9"},    {0x0A, 0x00, "1.0"},   {0x55, 0x03, "85.3"},
      {0xE7, 0x03, "99.9"}, {0xE8, 0x03, "100.0"},  {0xE9, 0x03, "100.1"}, {0xFF, 0x00, "25.5"},
      {0x00, 0x01, "25.6"}, {0xFF, 0xFF, "6553.5"}, {0x32, 0x00, "5.0"},   {0xC8, 0x00, "20.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        text_of(BuildProfile::MonitorBuild, report(0x0F, c.low, c.high), 7),
        std::string("Received battery change event\nBattery Percentage: ") + c.percent + "%\n")
        << c.percent;
}

// Every value prints as digits, a point and one digit, which read back
// give the value.
TEST(DecodeReport, EveryBatteryValueReadsBack) {
  const std::string start = "Received battery change event\nBattery Percentage: ";
  // raw must be wider than 16 bits: a 16-bit counter would wrap after 0xFFFF and the loop would
  // not end.
  for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
    const std::string text =
        text_of(BuildProfile::MonitorBuild, report(0x0F, raw & 0xFF, raw >> 8), 7);
    ASSERT_TRUE(text.starts_with(start) && text.ends_with("%\n")) << text;
    const std::string number = text.substr(start.size(), text.size() - start.size() - 2);
    const auto point = number.find('.');
    // Requires at least one digit before the point, a single place after it, and no leading zero
    // unless it stands alone: 0.5 passes, 05.3 does not.
    ASSERT_TRUE(point != std::string::npos && point > 0 && point + 2 == number.size() &&
                number.find_first_not_of("0123456789.") == std::string::npos &&
                (point == 1 || number[0] != '0'))
        << number;
    // Skipping the point leaves the tenths: 85.3 is read as 8, 85, 853.
    unsigned tenths = 0;
    for (const char digit : number)
      if (digit != '.') tenths = tenths * 10 + static_cast<unsigned>(digit - '0');
    ASSERT_EQ(tenths, raw) << number;
  }
}

// The buffer holds a complete battery report throughout, so the length alone decides. Seven is the
// limit because byte 6 is the last one used; the final check shows the same buffer decoded at that
// length.
TEST(DecodeReport, ReadsShorterThanSevenBytesAreNotDecoded) {
  const ReportBuffer buffer = report(0x0F, 0x55, 0x03);
  for (std::size_t n = 0; n < 7; ++n) {
    EXPECT_EQ(text_of(BuildProfile::MonitorBuild, buffer, n), "") << n;
    EXPECT_EQ(text_of(BuildProfile::TraceBuild, buffer, n), "") << n;
  }
  EXPECT_EQ(lines(BuildProfile::MonitorBuild, buffer, 7).size(), 2u);
}

}  // namespace
}  // namespace Veltrac
