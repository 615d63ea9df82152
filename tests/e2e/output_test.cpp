// Standard output that cannot be written (status 101), and standard
// descriptors that are closed when the program starts.
#include <gtest/gtest.h>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

const std::string NORMAL_RUN = "read 00 00 00 0F 00 55 03\n" + std::string(READ_FAILS);

struct Scenario {
  const char* name;
  std::string text;
};

// Every write fails, so the first banner line fails: the run stops before
// touching hidapi, whatever the device would have done.
const Scenario ANY_DEVICE[] = {
    {"normal_run", NORMAL_RUN},
    {"open_fails", "open fail \"No HID devices with requested VID/PID found in the system.\"\n"},
    {"init_fails", "init -1\n"},
};

struct WriteFailure {
  const char* name;
  Stream out;
  const char* err;
};

const WriteFailure WRITE_FAILURES[] = {
    {"dev_full", Stream::dev_full(), "failed printing to stdout: No space left on device\n"},
    {"pipe_closed_by_reader", Stream::broken_pipe(), "failed printing to stdout: Broken pipe\n"},
};

class WriteFailureTest : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailureTest, FirstBannerLineFailsWithStatus101) {
  for (const Program& program : PROGRAMS) {
    for (const Scenario& scenario : ANY_DEVICE) {
      SCOPED_TRACE(program.name + " " + scenario.name);
      Options options;
      options.out = GetParam().out;
      const auto [result, log] = run_scenario(program, scenario.text, options);
      EXPECT_RUN(result, "", GetParam().err, "exit 101");
      EXPECT_EQ(log, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFailureTest, testing::ValuesIn(WRITE_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// The diagnostic itself cannot be written either: the status still tells.
TEST(OutputTest, WriteFailureStatusStandsWhenStderrIsClosedToo) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    Options options;
    options.out = Stream::dev_full();
    options.err = Stream::closed();
    const auto [result, log] = run_scenario(program, NORMAL_RUN, options);
    EXPECT_RUN(result, "", "", "exit 101");
    EXPECT_EQ(log, "");
  }
}

struct ClosedAtStart {
  const char* name;
  Stream in, out, err;
};

// A closed standard descriptor is as good as the null device: nothing fails.
const ClosedAtStart CLOSED_AT_START[] = {
    {"stdin", Stream::closed(), Stream::capture(), Stream::capture()},
    {"stdout", Stream::dev_null(), Stream::closed(), Stream::capture()},
    {"stderr", Stream::dev_null(), Stream::capture(), Stream::closed()},
    {"stdin_and_stdout", Stream::closed(), Stream::closed(), Stream::capture()},
    {"all_three", Stream::closed(), Stream::closed(), Stream::closed()},
};

class ClosedAtStartTest : public testing::TestWithParam<ClosedAtStart> {
 protected:
  Options options() const {
    Options options;
    options.in = GetParam().in;
    options.out = GetParam().out;
    options.err = GetParam().err;
    return options;
  }
  bool out_captured() const { return GetParam().out.kind == Stream::Kind::Capture; }
  bool err_captured() const { return GetParam().err.kind == Stream::Kind::Capture; }
};

TEST_P(ClosedAtStartTest, NormalRunEndsAsUsual) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] = run_scenario(program, NORMAL_RUN, options());
    const std::string out = OPENED + (program.trace ? trace_of(BATTERY_HEX) : "") + BATTERY_85_3 +
                            std::string(IO_ERROR_LINE);
    EXPECT_RUN(result, out_captured() ? out : "", "", "exit 0");
    EXPECT_EQ(log, log_of_run(1));
  }
}

TEST_P(ClosedAtStartTest, OpenFailureEndsAsUsual) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] = run_scenario(program, "open fail \"gone\"\n", options());
    EXPECT_RUN(result, out_captured() ? std::string(BANNER) : "",
               err_captured() ? "Error: HidApiError { message: \"gone\" }\n" : "", "exit 1");
    EXPECT_EQ(log, std::string(LOG_OPEN) + "hid_error null\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedAtStartTest, testing::ValuesIn(CLOSED_AT_START),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads of every length while standard output is closed: no write reaches
// it and none fails the run, which reads on to the failed read and closes
// the device.
TEST(OutputTest, StdoutClosedThroughReadsOfEveryLength) {
  std::string scenario;
  for (const char* hex : READS_OF_EVERY_LENGTH) scenario += std::string("read ") + hex + "\n";
  scenario += READ_FAILS;
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    Options options;
    options.out = Stream::closed();
    const auto [result, log] = run_scenario(program, scenario, options);
    EXPECT_RUN(result, "", "", "exit 0");
    EXPECT_EQ(log, log_of_run(std::size(READS_OF_EVERY_LENGTH)));
  }
}

// Redirected to a regular file, the output is complete and in order.
TEST(OutputTest, RedirectedToAFile) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    test_support::TempDir dir;
    Options options;
    options.out = Stream::file(dir.file("out"));
    const auto [result, log] = run_scenario(program, NORMAL_RUN, options);
    EXPECT_RUN(result, "", "", "exit 0");
    EXPECT_EQ(test_support::read_file(dir.file("out")),
              OPENED + (program.trace ? trace_of(BATTERY_HEX) : "") + BATTERY_85_3 +
                  std::string(IO_ERROR_LINE));
  }
}

}  // namespace
}  // namespace e2e
