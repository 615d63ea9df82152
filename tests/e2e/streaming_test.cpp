// Runs whose reports arrive one at a time through a FIFO: each event's lines
// reach the reader while the program waits for the next report; a reader
// that goes away, or a signal, ends the run there.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

const std::string CHARGING_HEX = "00 00 00 10 00 01 00";
const std::string CHARGING_LINES = charging_lines("true");

// What the program prints for one report.
std::string lines_for(const Program& program, const std::string& hex, const std::string& decoded) {
  return (program.trace ? trace_of(hex) : "") + decoded;
}

class StreamingTest : public testing::TestWithParam<Program> {
 protected:
  Fifo fifo;
  FakeDevice device{"fifo " + fifo.path() + "\n"};

  // Waits until the program is blocked in its `reads`-th read.
  void expect_reading(int reads) {
    EXPECT_TRUE(eventually([&] { return count_reads(device.log()) >= reads; })) << device.log();
  }
};

TEST_P(StreamingTest, LinesReachThePipeWhileTheNextReadWaits) {
  const Program& program = GetParam();
  Running running(program.path, device.options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  expect_reading(1);

  fifo.send("read " + BATTERY_HEX);
  const std::string battery = lines_for(program, BATTERY_HEX, BATTERY_85_3);
  EXPECT_EQ(read_text(running, battery), battery);
  expect_reading(2);

  fifo.send("read " + CHARGING_HEX);
  const std::string charging = lines_for(program, CHARGING_HEX, CHARGING_LINES);
  EXPECT_EQ(read_text(running, charging), charging);
  expect_reading(3);

  fifo.send("read fail \"Input/output error\"");
  const auto result = running.wait();
  EXPECT_RUN(result, OPENED + battery + charging + std::string(IO_ERROR_LINE), "", "exit 0");
  EXPECT_EQ(device.log(), log_of_run(2));
}

TEST_P(StreamingTest, LinesReachAFileWhileTheNextReadWaits) {
  const Program& program = GetParam();
  test_support::TempDir dir;
  Options options = device.options();
  options.out = test_support::Stream::file(dir.file("out"));
  Running running(program.path, options);
  const std::string& start = OPENED;
  const auto file_holds = [&](const std::string& text) {
    return eventually([&] { return test_support::read_file(dir.file("out")) == text; });
  };
  EXPECT_TRUE(file_holds(start));
  fifo.send("read " + BATTERY_HEX);
  const std::string battery = start + lines_for(program, BATTERY_HEX, BATTERY_85_3);
  EXPECT_TRUE(file_holds(battery)) << test_support::read_file(dir.file("out"));
  expect_reading(2);
  EXPECT_EQ(test_support::read_file(dir.file("out")), battery);

  fifo.send("read fail \"Input/output error\"");
  EXPECT_RUN(running.wait(), "", "", "exit 0");
  EXPECT_EQ(test_support::read_file(dir.file("out")), battery + std::string(IO_ERROR_LINE));
}

// Each read of a pipe in packet mode returns what one write put there, so the
// reader sees the program's writes as they were made: the banner in one, and
// then all of a report's lines in one, a 64-byte report's trace included.
// (A plain pipe would merge writes that came before the reader's read.)
TEST_P(StreamingTest, EachReportsLinesArriveInOneRead) {
  const Program& program = GetParam();
  Options options = device.options();
  options.out = test_support::Stream::packets();
  Running running(program.path, options);
  EXPECT_EQ(running.read_once(), std::string(BANNER));
  EXPECT_EQ(running.read_once(), std::string(READING));
  expect_reading(1);

  // A read that gives no line (monitor build) writes nothing at all.
  const std::string short_hex = "0F 55";
  const std::string full_hex = "01 02 03 0F 00 55 03 00*57";
  fifo.send("read " + short_hex);
  fifo.send("read " + full_hex);
  if (program.trace) {
    EXPECT_EQ(running.read_once(), trace_of(short_hex));
  }
  const std::string full = lines_for(program, full_hex, BATTERY_85_3);
  EXPECT_EQ(running.read_once(), full);
  expect_reading(3);

  fifo.send("read fail \"Input/output error\"");
  EXPECT_EQ(running.read_once(), std::string(IO_ERROR_LINE));
  const std::string short_lines = program.trace ? trace_of(short_hex) : "";
  EXPECT_RUN(running.wait(), OPENED + short_lines + full + std::string(IO_ERROR_LINE), "",
             "exit 0");
  EXPECT_EQ(device.log(), log_of_run(2));
}

// The reader closes the pipe while the program waits for a report: the next
// line fails with EPIPE, the device is closed, and the status is 101.
TEST_P(StreamingTest, ReaderGoneMidRunEndsWith101AndClosesTheDevice) {
  const Program& program = GetParam();
  Running running(program.path, device.options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send("read " + BATTERY_HEX);
  const std::string battery = lines_for(program, BATTERY_HEX, BATTERY_85_3);
  EXPECT_EQ(read_text(running, battery), battery);
  expect_reading(2);

  running.close_out();
  fifo.send("read " + CHARGING_HEX);
  fifo.send("read " + BATTERY_HEX);  // never read
  const auto result = running.wait();
  EXPECT_RUN(result, OPENED + battery, "failed printing to stdout: Broken pipe\n", "exit 101");
  EXPECT_EQ(device.log(), std::string(LOG_OPEN) + repeat(LOG_READ, 2) + "hid_close\n");
}

// Zero-byte reads print nothing in the monitor build, so the failing line
// there is the first line of the next event.
TEST_P(StreamingTest, ReaderGoneBeforeTheFirstEvent) {
  const Program& program = GetParam();
  Running running(program.path, device.options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  expect_reading(1);
  running.close_out();
  fifo.send("read");
  fifo.send("read " + BATTERY_HEX);
  fifo.send("read fail \"Input/output error\"");
  const auto result = running.wait();
  EXPECT_RUN(result, OPENED, "failed printing to stdout: Broken pipe\n", "exit 101");
  const int reads = program.trace ? 1 : 2;  // the trace build fails on the 0-byte read's marker
  EXPECT_EQ(device.log(), std::string(LOG_OPEN) + repeat(LOG_READ, reads) + "hid_close\n");
}

// The reader leaves after the first lines while reports keep coming, far
// more than a pipe holds: a write fails once it has gone, whether the program
// was writing or blocked on the full pipe.
TEST(ReaderGoneTest, WhileReportsPourIn) {
  constexpr int REPORTS = 20000;
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    FakeDevice device("repeat " + std::to_string(REPORTS) + " read " + BATTERY_HEX + "\n");
    Running running(program.path, device.options());
    EXPECT_EQ(read_text(running, OPENED), OPENED);
    running.close_out();
    const auto result = running.wait();
    // Standard output: what the harness had read when it left, the start
    // of what the whole run would print.
    const std::string all = OPENED + repeat(lines_for(program, BATTERY_HEX, BATTERY_85_3), REPORTS);
    EXPECT_RUN(result, all.substr(0, result.out.size()), "failed printing to stdout: Broken pipe\n",
               "exit 101");
    const int reads = count_reads(device.log());
    EXPECT_LT(reads, REPORTS);
    EXPECT_EQ(device.log(), std::string(LOG_OPEN) + repeat(LOG_READ, reads) + "hid_close\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StreamingTest, testing::ValuesIn(PROGRAMS),
                         [](const auto& info) {
                           return info.param.name == "Veltrac" ? std::string("Veltrac")
                                                               : std::string("VeltracTrace");
                         });

struct Interrupt {
  const char* name;
  int signal;
  const char* status;
};

const Interrupt INTERRUPTS[] = {
    {"sigint", SIGINT, "signal 2 (Interrupt)"},
    {"sigterm", SIGTERM, "signal 15 (Terminated)"},
};

class InterruptTest : public testing::TestWithParam<Interrupt> {};

// A signal while the program waits for a report ends it by the default
// action: no further output, no closing steps.
TEST_P(InterruptTest, SignalWhileReadingEndsWithoutFurtherOutput) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    Fifo fifo;
    FakeDevice device("fifo " + fifo.path() + "\n");
    Running running(program.path, device.options());
    EXPECT_EQ(read_text(running, OPENED), OPENED);
    fifo.send("read " + BATTERY_HEX);
    const std::string battery = lines_for(program, BATTERY_HEX, BATTERY_85_3);
    EXPECT_EQ(read_text(running, battery), battery);
    EXPECT_TRUE(eventually([&] { return count_reads(device.log()) >= 2; })) << device.log();

    running.send_signal(GetParam().signal);
    const auto result = running.wait();
    EXPECT_RUN(result, OPENED + battery, "", GetParam().status);
    EXPECT_EQ(device.log(), std::string(LOG_OPEN) + repeat(LOG_READ, 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::ValuesIn(INTERRUPTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
