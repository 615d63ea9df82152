// Shared pieces of the end-to-end tests: the two programs, a scripted device
// (the stand-in hidapi, preloaded), and the texts every run prints or logs.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"

namespace e2e {

using test_support::Fifo;
using test_support::Options;
using test_support::Running;
using test_support::Stream;
using test_support::TempDir;

struct Program {
  std::string name;
  std::string path;
  bool trace;  // the trace build
};

inline const Program MONITOR{"Veltrac", VELTRAC_PROGRAM, false};
inline const Program TRACE{"Veltrac-trace", VELTRAC_TRACE_PROGRAM, true};
inline const Program PROGRAMS[] = {MONITOR, TRACE};

// Test cases and programs print as their name in test listings and failures.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The stand-in hidapi as each release behaves: up to 0.14 hid_error(handle)
// gives a failed read's text; 0.15 gives it through hid_read_error.
struct Hidapi {
  std::string name;
  std::string library;
  std::string read_error_log;  // the stand-in's log line of the call that gives it
};

inline const Hidapi HIDAPI_0_14{"hidapi_0_14", FAKE_HIDAPI_LIBRARY, "hid_error handle\n"};
inline const Hidapi HIDAPI_0_15{"hidapi_0_15", FAKE_HIDAPI_0_15_LIBRARY, "hid_read_error\n"};
inline const Hidapi HIDAPIS[] = {HIDAPI_0_14, HIDAPI_0_15};

inline constexpr std::string_view BANNER = "VID/PID : \n6940\n2667\n";
inline constexpr std::string_view READING = "Reading from device\n";
// What every run that opens the device prints before its first report.
inline const std::string OPENED = std::string(BANNER) + std::string(READING);
inline constexpr std::string_view IO_ERROR_LINE =
    "Error reading from device: hidapi error: Input/output error\n";
inline constexpr std::string_view READ_FAILS = "read fail \"Input/output error\"\n";

// The decoder's lines for each kind of event, with the value as printed
// ("85.3", "true").
std::string battery_lines(std::string_view value);
std::string charging_lines(std::string_view value);
std::string mic_lines(std::string_view value);
inline constexpr std::string_view UNSUPPORTED = "Unsupported event\n";
// The report "00 00 00 0F 00 55 03" and its lines.
inline const std::string BATTERY_HEX = "00 00 00 0F 00 55 03";
inline const std::string BATTERY_85_3 = battery_lines("85.3");

// Read steps of the stand-in, one line each without its newline, for a
// scenario's FIFO.
std::string battery_report(int tenths);
inline const std::string CHARGING_ON = "read 00 00 00 10 00 01 00";
inline const std::string CHARGING_OFF = "read 00 00 00 10 00 00 00";
inline const std::string MIC_ON = "read 00 00 00 A6 00 00 00";
inline const std::string MIC_MUTED = "read 00 00 00 A6 00 01 00";
inline const std::string UNSUPPORTED_REPORT = "read 00 00 00 33 00 01 00";
inline const std::string UNPLUG = std::string(READ_FAILS.substr(0, READ_FAILS.size() - 1));

// A run's options with these arguments, and nothing else.
inline test_support::Options with_args(std::vector<std::string> args) {
  test_support::Options options;
  options.args = std::move(args);
  return options;
}

// The stand-in's log of a run up to the open: without and with a device list.
inline constexpr std::string_view LOG_OPEN =
    "hid_init\nhid_enumerate 0000 0000\nhid_open 1b1c 0a6b (null)\n";
inline constexpr std::string_view LOG_OPEN_AFTER_LIST =
    "hid_init\nhid_enumerate 0000 0000\nhid_free_enumeration\nhid_open 1b1c 0a6b (null)\n";
inline constexpr std::string_view LOG_READ = "hid_read 64\n";
inline constexpr std::string_view LOG_READ_FAILED = "hid_read 64\nhid_error handle\nhid_close\n";

std::string repeat(std::string_view text, int times);

// A wide text of 200 000 code units: a, a double quote, é, a combining acute
// accent and a bell, 40 000 times. Written in the stand-in's scenario escapes,
// this is also its quoted form; and as the UTF-8 it is converted to. Longer
// than any line buffer the programs keep on the stack.
inline const std::string LONG_TEXT_ESCAPED = repeat("a\\\"é\\u{301}\\u{7}", 40000);
inline const std::string LONG_TEXT_UTF8 = repeat("a\"é\u0301\a", 40000);

// Reads of every length: a decoded report, one too short, the full buffer,
// more than the buffer (cut to 64 bytes), and none at all.
inline constexpr const char* READS_OF_EVERY_LENGTH[] = {
    "00 00 00 0F 00 55 03", "01 02", "00 00 00 A6 00 00 00*58", "00 00 00 10 00 01 00 FF*64", "",
};

// The stand-in's log of a run that opens the device (no device list), gets
// `reports` reports, and then a failed read.
std::string log_of_run(int reports, const Hidapi& hidapi = HIDAPI_0_14);

// The trace build's last two lines for each report: an empty line and the marker.
inline constexpr std::string_view TRACE_MARKER = "\ncheck one two one two\n";

// The trace build's lines for one report given as scenario hex ("0F 55", "00*3"):
// the bytes a read of 64 delivers.
std::string trace_of(std::string_view hex);

// A scenario file and the stand-in's log, in a temporary directory of their own.
class FakeDevice {
 public:
  explicit FakeDevice(const std::string& scenario, const Hidapi& hidapi = HIDAPI_0_14);

  // Runs the program against this device: the stand-in preloaded.
  test_support::Options options() const;
  std::string log() const;

 private:
  test_support::TempDir dir_;
  std::string library_;
};

// Runs the program against a fresh device with this scenario: its result, and its log.
struct Outcome {
  test_support::Result result;
  std::string log;
};
Outcome run_scenario(const Program& program, const std::string& scenario,
                     test_support::Options extra = {}, const Hidapi& hidapi = HIDAPI_0_14);

// The exit status of a test binary that cannot run here (CTest's SKIP_RETURN_CODE).
inline constexpr int SKIPPED = 77;

// Memcheck's summary of a run without a single error, or no wrapper at all.
// Valgrind's own exit status (--error-exitcode) tells of errors too, but not
// for a run that a signal ends.
inline bool wrapper_clean(const test_support::Result& result) {
  return !result.wrapper_log ||
         result.wrapper_log->find("ERROR SUMMARY: 0 errors") != std::string::npos;
}

// Polls until the condition holds or the time is up; returns the last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until text() is `expected`; false at once when it no longer begins
// `expected` (what came is wrong, and more will not mend it), or at the
// timeout.
bool eventually_is(const std::function<std::string()>& text, const std::string& expected,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Reads lines of a running program until `expected` has been read in full,
// or a line read is not what `expected` has there; the text read.
std::string read_text(test_support::Running& running, const std::string& expected);

// How many reads the stand-in's log shows.
int count_reads(const std::string& log);

}  // namespace e2e

// Compares all of stdout, all of stderr and the exit status; under a
// wrapper, its report must be clean too.
#define EXPECT_RUN(result, expected_out, expected_err, expected_status) \
  do {                                                                  \
    const auto& run_ = (result);                                        \
    EXPECT_EQ(run_.out, expected_out);                                  \
    EXPECT_EQ(run_.err, expected_err);                                  \
    EXPECT_EQ(run_.status(), expected_status);                          \
    EXPECT_TRUE(e2e::wrapper_clean(run_)) << *run_.wrapper_log;         \
  } while (0)
