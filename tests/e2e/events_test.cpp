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

constexpr const char* BATTERY = "Received battery change event\n";
constexpr const char* UNSUPPORTED = "Unsupported event\n";

std::string battery(const char* value) {
  return std::string(BATTERY) + "Battery Percentage: " + value + "%\n";
}
std::string charging(const char* value) {
  return std::string("Received charging state change event\nCharging: ") + value + "\n";
}
std::string mic(const char* value) {
  return std::string("Received mic state change event\nMicro actif: ") + value + "\n";
}

const std::string B85_3 = battery("85.3"), B100 = battery("100.0"), B0_5 = battery("0.5"),
                  B0 = battery("0.0"), BMAX = battery("6553.5"), B1 = battery("1.0"),
                  B25_6 = battery("25.6"), B99_9 = battery("99.9"), C_TRUE = charging("true"),
                  C_FALSE = charging("false"), M_TRUE = mic("true"), M_FALSE = mic("false");

// Filler in the bytes the decoder must not look at (0-2, 4, 7 and on).
const EventCase EVENTS[] = {
    {"battery_85_3", {{"AA BB CC 0F DD 55 03 EE", B85_3.c_str()}}},
    {"battery_100_0", {{"00 00 00 0F 00 E8 03", B100.c_str()}}},
    {"battery_0_5", {{"FF FF FF 0F FF 05 00 FF", B0_5.c_str()}}},
    {"battery_0_0", {{"00 00 00 0F 00 00 00", B0.c_str()}}},
    {"battery_6553_5_not_clamped", {{"00 00 00 0F 00 FF FF", BMAX.c_str()}}},
    {"battery_1_0", {{"00 00 00 0F 00 0A 00", B1.c_str()}}},
    {"battery_high_byte_is_byte_6", {{"00 00 00 0F 00 00 01", B25_6.c_str()}}},
    {"battery_99_9", {{"00 00 00 0F 00 E7 03", B99_9.c_str()}}},
    {"battery_64_byte_report", {{"01 02 03 0F 04 55 03 77*57", B85_3.c_str()}}},
    {"charging_1_true", {{"00 00 00 10 00 01 00", C_TRUE.c_str()}}},
    {"charging_0_false", {{"00 00 00 10 00 00 00", C_FALSE.c_str()}}},
    {"charging_2_false", {{"00 00 00 10 00 02 00", C_FALSE.c_str()}}},
    {"charging_FF_false", {{"01 01 01 10 01 FF 01", C_FALSE.c_str()}}},
    {"charging_reads_only_byte_5", {{"01 01 01 10 00 01 FF FF", C_TRUE.c_str()}}},
    {"mic_0_true", {{"00 00 00 A6 00 00 00", M_TRUE.c_str(), UNSUPPORTED}}},
    {"mic_1_false", {{"00 00 00 A6 00 01 00", M_FALSE.c_str(), UNSUPPORTED}}},
    {"mic_2_false", {{"00 00 00 A6 00 02 00", M_FALSE.c_str(), UNSUPPORTED}}},
    {"code_00_unsupported", {{"00 00 00 00 00 55 03", UNSUPPORTED}}},
    {"code_FF_unsupported", {{"00 00 00 FF 00 01 00", UNSUPPORTED}}},
    {"code_neighbours_unsupported",
     {{"00 00 00 0E 00 55 03", UNSUPPORTED},
      {"00 00 00 11 00 01 00", UNSUPPORTED},
      {"00 00 00 A5 00 00 00", UNSUPPORTED},
      {"00 00 00 A7 00 00 00", UNSUPPORTED}}},
    {"code_in_byte_3_only", {{"0F 10 A6 00 0F 55 03", UNSUPPORTED}}},
    {"identical_reports_both_print",
     {{"00 00 00 0F 00 55 03", B85_3.c_str()},
      {"00 00 00 0F 00 55 03", B85_3.c_str()},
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
      {"00 00 00 0F 00 55 03", B85_3.c_str()}}},
    {"zero_byte_reads_go_on",
     {{"", ""}, {"00 00 00 10 00 01 00", C_TRUE.c_str()}, {"", ""}, {"", ""}}},
    // A short read leaves the rest of the buffer as the last report left it;
    // that must not be decoded as a new event.
    {"short_read_after_full_report",
     {{"00 00 00 0F 00 55 03 00*57", B85_3.c_str()},
      {"00 00 00 0F 00 55", ""},
      {"00 00", ""},
      {"", ""}}},
    // A 7-byte read after a 64-byte one decodes from its own first 7 bytes.
    {"seven_bytes_after_full_report",
     {{"00 00 00 0F 00 55 03 00*57", B85_3.c_str()},
      {"00 00 00 10 00 01 00", C_TRUE.c_str()},
      {"00 00 00 0F 00 E8 03 AA*57", B100.c_str()},
      {"00 00 00 0F 00 05 00", B0_5.c_str()}}},
    {"every_event_in_a_row",
     {{"00 00 00 0F 00 55 03", B85_3.c_str()},
      {"00 00 00 10 00 00 00", C_FALSE.c_str()},
      {"00 00 00 A6 00 00 00", M_TRUE.c_str(), UNSUPPORTED},
      {"00 00 00 42 00 00 00", UNSUPPORTED}}},
    {"reads_of_every_length",
     {{READS_OF_EVERY_LENGTH[0], B85_3.c_str()},
      {READS_OF_EVERY_LENGTH[1], ""},
      {READS_OF_EVERY_LENGTH[2], M_TRUE.c_str(), UNSUPPORTED},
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

// The display text: the error text unchanged, or the fixed text when there is none.
const ReadFailure READ_FAILURES[] = {
    {"io_error", R"("Input/output error")",
     "Error reading from device: hidapi error: Input/output error\n"},
    {"no_such_device", R"("No such device")",
     "Error reading from device: hidapi error: No such device\n"},
    {"empty_text", R"("")", "Error reading from device: hidapi error: \n"},
    {"success_text", R"("Success")", "Error reading from device: hidapi error: Success\n"},
    {"quotes_and_backslash_unchanged", R"("say \"hi\" C:\\x it's")",
     "Error reading from device: hidapi error: say \"hi\" C:\\x it's\n"},
    {"controls_unchanged", R"("a\tb\u{1}c")",
     "Error reading from device: hidapi error: a\tb\x01"
     "c\n"},
    {"non_ascii_as_utf8", R"("périphérique 😀\u{301}")",
     "Error reading from device: hidapi error: périphérique 😀\u0301\n"},
    {"null_text", "null",
     "Error reading from device: hidapi error: (could not get error message)\n"},
    {"surrogate", R"("I/O\u{d800}")",
     "Error reading from device: hidapi error: (could not get error message)\n"},
    {"beyond_unicode", R"("\u{110000}")",
     "Error reading from device: hidapi error: (could not get error message)\n"},
    {"negative", R"("\u{ffffffff}")",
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
