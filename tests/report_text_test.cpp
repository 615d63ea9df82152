// One report's lines composed in one buffer, as the run writes them: the
// trace first, then the decoder's lines.
#include <gtest/gtest.h>

#include <string>

#include "decoder.h"
#include "output.h"
#include "trace.h"

namespace Veltrac {
namespace {

// The longest text a report can give: 64 byte lines, the marker and the
// longest battery line.
TEST(ReportText, FullTraceAndDecoderLinesFitWhole) {
  ReportBuffer buffer;
  buffer.fill(0xFF);
  buffer[3] = 0x0F;
  TextBuffer text;
  trace_report(buffer, buffer.size(), text);
  describe_report(BuildProfile::TraceBuild, buffer, buffer.size(), text);

  std::string expected;
  for (std::size_t i = 0; i < buffer.size(); ++i)
    expected += i == 3 ? "0F coucou\n" : "FF coucou\n";
  expected +=
      "\ncheck one two one two\nReceived battery change event\nBattery Percentage: 6553.5%\n";
  EXPECT_EQ(text.text(), expected);
}

TEST(ReportText, TraceOfAnEmptyReadIsTheMarkerAlone) {
  const ReportBuffer buffer{};
  TextBuffer text;
  trace_report(buffer, 0, text);
  describe_report(BuildProfile::TraceBuild, buffer, 0, text);
  EXPECT_EQ(text.text(), "\ncheck one two one two\n");
}

// Text beyond the capacity is cut off; nothing is written past the end.
TEST(ReportText, TextBeyondTheCapacityIsCutOff) {
  TextBuffer text;
  const std::string first(TextBuffer::CAPACITY - 3, 'a');
  text.append(first);
  text.append("bcdef");
  text.append("g");
  EXPECT_EQ(text.text(), first + "bcd");
}

TEST(ReportText, DecimalsWithoutLeadingZeros) {
  TextBuffer text;
  for (unsigned value : {0u, 7u, 2667u, 6940u, 65535u, 4294967295u}) {
    text.append_decimal(value);
    text.append(" ");
  }
  EXPECT_EQ(text.text(), "0 7 2667 6940 65535 4294967295 ");
}

}  // namespace
}  // namespace Veltrac
