// Decoding of the reports a device sends, and the end of the read loop, in
// both programs. The trace build prints each report's trace first and does
// not know the microphone event.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

constexpr const char* SAME = nullptr;  // the trace build decodes it as the monitor does

struct Report {
  const char* hex;      // the bytes one read delivers
  const char* monitor;  // the decoder's lines in Veltrac
  const char* trace = SAME;
};

struct EventCase {
  const char* name;
  std::vector<Report> reports;
};

const std::string C_TRUE = charging_lines("true"), C_FALSE = charging_lines("false"),
                  M_TRUE = mic_lines("true"), B100 = battery_lines("100.0"),
                  B0_5 = battery_lines("0.5");
const char* const B85_3 = BATTERY_85_3.c_str();
const char* const NONE = UNSUPPORTED.data();

// The way from a read to the lines: one report of each kind, with filler in
// the bytes the decoder must not look at (0-2, 4, 7 and on); the decoder's
// values of every report are its unit test's.
const EventCase EVENTS[] = {
    {"battery", {{"AA BB CC 0F DD 55 03 EE", B85_3}}},
    {"battery_64_byte_report", {{"01 02 03 0F 04 55 03 77*57", B85_3}}},
    {"charging", {{"01 01 01 10 00 01 FF FF", C_TRUE.c_str()}}},
    {"mic", {{"00 00 00 A6 00 00 00", M_TRUE.c_str(), NONE}}},
    {"unsupported", {{"00 00 00 FF 00 01 00", NONE}}},
    {"identical_reports_both_print",
     {{"00 00 00 0F 00 55 03", B85_3},
      {"00 00 00 0F 00 55 03", B85_3},
      {"00 00 00 10 00 01 00", C_TRUE.c_str()},
      {"00 00 00 10 00 01 00", C_TRUE.c_str()}}},
    // Reads of up to 6 bytes do not carry the value: nothing is decoded.
    {"short_reads_print_nothing",
     {{"", ""},
      {"0F", ""},
      {"00 00", ""},
      {"00 00 00", ""},
      {"00 00 00 0F", ""},
      {"00 00 00 0F 00", ""},
      {"00 00 00 0F 00 55", ""},
      {"00 00 00 0F 00 55 03", B85_3}}},
    {"zero_byte_reads_go_on",
     {{"", ""}, {"00 00 00 10 00 01 00", C_TRUE.c_str()}, {"", ""}, {"", ""}}},
    // A short read leaves the rest of the buffer as the last report left it;
    // that must not be decoded as a new event.
    {"short_read_after_full_report",
     {{"00 00 00 0F 00 55 03 00*57", B85_3}, {"00 00 00 0F 00 55", ""}, {"00 00", ""}, {"", ""}}},
    // A 7-byte read after a 64-byte one decodes from its own first 7 bytes.
    {"seven_bytes_after_full_report",
     {{"00 00 00 0F 00 55 03 00*57", B85_3},
      {"00 00 00 10 00 01 00", C_TRUE.c_str()},
      {"00 00 00 0F 00 E8 03 AA*57", B100.c_str()},
      {"00 00 00 0F 00 05 00", B0_5.c_str()}}},
    {"every_event_in_a_row",
     {{"00 00 00 0F 00 55 03", B85_3},
      {"00 00 00 10 00 00 00", C_FALSE.c_str()},
      {"00 00 00 A6 00 00 00", M_TRUE.c_str(), NONE},
      {"00 00 00 42 00 00 00", NONE}}},
    {"reads_of_every_length",
     {{READS_OF_EVERY_LENGTH[0], B85_3},
      {READS_OF_EVERY_LENGTH[1], ""},
      {READS_OF_EVERY_LENGTH[2], M_TRUE.c_str(), NONE},
      {READS_OF_EVERY_LENGTH[3], C_TRUE.c_str()},
      {READS_OF_EVERY_LENGTH[4], ""}}},
};

class EventTest : public testing::TestWithParam<EventCase> {};

TEST_P(EventTest, PrintsEachReportsLinesThenTheReadFailure) {
  const EventCase& c = GetParam();
  std::string scenario;
  for (const Report& r : c.reports) scenario += std::string("read ") + r.hex + "\n";
  scenario += READ_FAILS;

  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    std::string out = OPENED;
    for (const Report& r : c.reports) {
      if (program.trace)
        out += trace_of(r.hex) + (r.trace ? r.trace : r.monitor);
      else
        out += r.monitor;
    }
    out += IO_ERROR_LINE;
    const auto [result, log] = run_scenario(program, scenario);
    EXPECT_RUN(result, out, "", "exit 0");
    EXPECT_EQ(log, log_of_run(static_cast<int>(c.reports.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, EventTest, testing::ValuesIn(EVENTS),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadFailure {
  const char* name;
  std::string text;  // the scenario's TEXT for hid_error(handle)
  std::string line;  // the last line of standard output
};

// The display text on the way from the stand-in's wide text to the line:
// the text unchanged (control characters too), converted to UTF-8, or the
// fixed text when there is none or it cannot be converted. The renderings
// of every text are the failure's unit test's.
const ReadFailure READ_FAILURES[] = {
    {"io_error", R"("Input/output error")",
     "Error reading from device: hidapi error: Input/output error\n"},
    {"controls_unchanged", R"("a\tb\u{1}c")",
     "Error reading from device: hidapi error: a\tb\x01"
     "c\n"},
    {"non_ascii_as_utf8", R"("périphérique 😀\u{301}")",
     "Error reading from device: hidapi error: périphérique 😀\u0301\n"},
    {"null_text", "null",
     "Error reading from device: hidapi error: (could not get error message)\n"},
    {"surrogate", R"("I/O\u{d800}")",
     "Error reading from device: hidapi error: (could not get error message)\n"},
    {"text_of_200000_units", "\"" + LONG_TEXT_ESCAPED + "\"",
     "Error reading from device: hidapi error: " + LONG_TEXT_UTF8 + "\n"},
};

// Each text on each hidapi: the same output, the text asked of hid_error or hid_read_error.
class ReadFailureTest : public testing::TestWithParam<std::tuple<ReadFailure, Hidapi>> {};

TEST_P(ReadFailureTest, EndsTheRunOnStdoutWithStatusZero) {
  const auto& [failure, hidapi] = GetParam();
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] =
        run_scenario(program, "read fail " + failure.text + "\n", {}, hidapi);
    EXPECT_RUN(result, OPENED + failure.line, "", "exit 0");
    EXPECT_EQ(log, log_of_run(0, hidapi));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadFailureTest,
                         testing::Combine(testing::ValuesIn(READ_FAILURES),
                                          testing::ValuesIn(HIDAPIS)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The first failure ends the loop: reads scripted after it never happen.
TEST(ReadLoopTest, StopsAtTheFirstFailedRead) {
  for (const Hidapi& hidapi : HIDAPIS) {
    for (const Program& program : PROGRAMS) {
      SCOPED_TRACE(program.name + " on " + hidapi.name);
      const auto [result, log] = run_scenario(program,
                                              "read 00 00 00 0F 00 55 03\n"
                                              "read fail \"No such device\"\n"
                                              "read 00 00 00 10 00 01 00\n"
                                              "read fail \"Input/output error\"\n",
                                              {}, hidapi);
      const std::string trace = program.trace ? trace_of("00 00 00 0F 00 55 03") : "";
      EXPECT_RUN(
          result,
          OPENED + trace + B85_3 + "Error reading from device: hidapi error: No such device\n", "",
          "exit 0");
      EXPECT_EQ(log, log_of_run(1, hidapi));
    }
  }
}

// Many reports in one run: nothing is lost or reordered along the way.
TEST(ReadLoopTest, LongRunPrintsEveryReport) {
  const std::string scenario =
      "repeat 500\n"
      "read 00 00 00 0F 00 55 03\n"
      "read\n"
      "read 00 00 00 10 00 01 00\n"
      "end\n" +
      std::string(READ_FAILS);
  const auto [result, log] = run_scenario(MONITOR, scenario);
  EXPECT_RUN(result, OPENED + repeat(B85_3 + C_TRUE, 500) + std::string(IO_ERROR_LINE), "",
             "exit 0");
  EXPECT_EQ(log, log_of_run(1500));
}

}  // namespace
}  // namespace e2e
