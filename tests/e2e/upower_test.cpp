// Veltrac-upower over the built Veltrac and the stand-in hidapi, with a
// stand-in for the kernel's uhid: a Unix socket of packets (one uhid
// message each) in place of /dev/uhid, which the test reads and answers.
// The output passes through unchanged; the device is created at the first
// battery or charging line, follows the lines, answers the kernel's
// requests, and is destroyed on every way out.
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace e2e {
namespace {

using e2e::PrintTo;

const Program UPOWER{"Veltrac-upower", VELTRAC_UPOWER_PROGRAM, false};

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", i ? " " : "", bytes[i]);
    text += digits;
  }
  return text;
}

// The kernel's side of uhid: takes one connection, logs every message the
// program sends, one line each, and sends what the test asks for.
class FakeUhid {
 public:
  FakeUhid() : listener_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_ = dir_.file("uhid");
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUhid() {
    stop_ = true;
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  FakeUhid(const FakeUhid&) = delete;
  FakeUhid& operator=(const FakeUhid&) = delete;

  // The argument that puts the program on this stand-in.
  std::string argument() const { return "--uhid=" + path_; }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Waits until the log holds this many lines.
  bool has(std::size_t lines) const {
    return eventually([&] { return log().size() >= lines; });
  }

  // The kernel's messages to the program.
  void start() { send(UHID_START); }
  void get_report(std::uint8_t rnum, std::uint8_t rtype) {
    uhid_event event = message(UHID_GET_REPORT);
    event.u.get_report.id = ++request_;
    event.u.get_report.rnum = rnum;
    event.u.get_report.rtype = rtype;
    write_event(event);
  }
  void set_report() {
    uhid_event event = message(UHID_SET_REPORT);
    event.u.set_report.id = ++request_;
    event.u.set_report.rnum = 1;
    event.u.set_report.rtype = UHID_FEATURE_REPORT;
    write_event(event);
  }
  void output() {
    uhid_event event = message(UHID_OUTPUT);
    event.u.output.size = 2;
    event.u.output.data[0] = 1;
    event.u.output.data[1] = 1;
    write_event(event);
  }

 private:
  static uhid_event message(std::uint32_t type) {
    uhid_event event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    return event;
  }
  void send(std::uint32_t type) { write_event(message(type)); }
  void write_event(const uhid_event& event) {
    if (!eventually([&] { return connected_.load(); }))
      throw std::runtime_error("the program never connected");
    if (::send(connection_, &event, sizeof event, MSG_NOSIGNAL) != sizeof event)
      throw std::runtime_error("cannot send to the program");
  }

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  static std::string describe(const uhid_event& event, ssize_t size) {
    if (size != sizeof event) return "message of " + std::to_string(size) + " bytes";
    switch (event.type) {
      case UHID_CREATE2: {
        const auto& c = event.u.create2;
        char ids[64];
        std::snprintf(ids, sizeof ids, "bus %04X vendor %04X product %04X version %u", c.bus,
                      c.vendor, c.product, c.version);
        return std::string("create \"") + reinterpret_cast<const char*>(c.name) + "\" phys \"" +
               reinterpret_cast<const char*>(c.phys) + "\" uniq \"" +
               reinterpret_cast<const char*>(c.uniq) + "\" " + ids + " descriptor " +
               std::to_string(c.rd_size) + " bytes";
      }
      case UHID_INPUT2: return "input " + hex(event.u.input2.data, event.u.input2.size);
      case UHID_GET_REPORT_REPLY: {
        const auto& r = event.u.get_report_reply;
        return "get_report_reply " + std::to_string(r.id) + " err " + std::to_string(r.err) + " [" +
               hex(r.data, r.size) + "]";
      }
      case UHID_SET_REPORT_REPLY:
        return "set_report_reply " + std::to_string(event.u.set_report_reply.id) + " err " +
               std::to_string(event.u.set_report_reply.err);
      case UHID_DESTROY: return "destroy";
      default: return "message type " + std::to_string(event.type);
    }
  }

  void serve() {
    pollfd accepting{listener_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&accepting, 1, 20) <= 0) continue;
      connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection_ >= 0) break;
    }
    connected_ = true;
    pollfd reading{connection_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&reading, 1, 20) <= 0) continue;
      uhid_event event;
      const ssize_t n = ::recv(connection_, &event, sizeof event, 0);
      if (n <= 0) {
        add("closed");
        return;
      }
      add(describe(event, n));
    }
  }

  TempDir dir_;
  std::string path_;
  int listener_;
  int connection_ = -1;
  std::atomic<bool> connected_ = false;
  std::atomic<bool> stop_ = false;
  std::uint32_t request_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::thread thread_;
};

const std::string CREATE =
    "create \"Headset\" phys \"veltrac-upower\" uniq \"veltrac-headset\" bus 0006 vendor 1209 "
    "product 0001 version 0 descriptor 49 bytes";

// A session in one go, with no UHID_START from the stand-in, so that the
// program sends no report: its output is Veltrac's, and the device lives
// from the first battery or charging line to the end.
struct SessionCase {
  std::string name;
  std::vector<std::string> steps;  // scenario lines
  std::vector<std::string> uhid;   // the stand-in's log
};

class UpowerSession : public testing::TestWithParam<SessionCase> {};

TEST_P(UpowerSession, OutputUnchangedAndTheDeviceForTheRun) {
  std::string scenario;
  for (const auto& step : GetParam().steps) scenario += step + "\n";
  const Outcome alone = run_scenario(MONITOR, scenario);
  FakeUhid uhid;
  Options options;
  options.args = {uhid.argument(), "--create=always"};
  const Outcome companion = run_scenario(UPOWER, scenario, options);
  EXPECT_RUN(companion.result, alone.result.out, alone.result.err, alone.result.status());
  EXPECT_EQ(companion.log, alone.log);
  EXPECT_TRUE(uhid.has(GetParam().uhid.size()));
  EXPECT_EQ(uhid.log(), GetParam().uhid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpowerSession,
    testing::Values(
        SessionCase{"events",
                    {battery_report(853), CHARGING_ON, MIC_ON, CHARGING_OFF, UNPLUG},
                    {CREATE, "destroy", "closed"}},
        SessionCase{"charging_first",
                    {CHARGING_ON, battery_report(5), UNPLUG},
                    {CREATE, "destroy", "closed"}},
        SessionCase{"microphone_only", {MIC_ON, "read 00 00 00 33 00 01 00", UNPLUG}, {}},
        SessionCase{"no_device", {"open fail \"No such device\""}, {}},
        SessionCase{"cut_reports",
                    {"read 00 00 00 0F", "read", battery_report(999), "read fail \"gone\""},
                    {CREATE, "destroy", "closed"}}),
    [](const auto& info) { return info.param.name; });

// Without uhid (no such file, or a node that takes no message), the output
// goes on unchanged, with one warning, though each later battery line tries
// again.
TEST(Upower, WithoutUhidOneWarning) {
  const std::string scenario =
      battery_report(853) + "\n" + CHARGING_ON + "\n" + battery_report(500) + "\n" + UNPLUG + "\n";
  const Outcome alone = run_scenario(MONITOR, scenario);
  TempDir dir;
  for (const auto& [path, why] : {
           std::pair{dir.file("none"), dir.file("none") + ": No such file or directory"},
           std::pair{std::string("/dev/full"), std::string("uhid write: No space left on device")},
       }) {
    SCOPED_TRACE(path);
    Options options;
    options.args = {"--uhid=" + path, "--create=always"};
    const Outcome companion = run_scenario(UPOWER, scenario, options);
    EXPECT_RUN(companion.result, alone.result.out,
               "Veltrac-upower: cannot create the battery device (" + why +
                   "); the output goes on unchanged, and later events try again\n",
               "exit 0");
  }
}

// One report at a time from a FIFO, with the stand-in starting the device
// and asking for reports as the kernel does.
class UpowerStreaming : public testing::Test {
 protected:
  Fifo fifo;
  FakeDevice device{"fifo " + fifo.path() + "\n"};
  FakeUhid uhid;

  Options options() const {
    Options options = device.options();
    options.args = {uhid.argument(), "--create=always"};
    return options;
  }
  void send(const std::string& step, const std::string& lines, Running& running) {
    fifo.send(step);
    EXPECT_EQ(read_text(running, lines), lines);
  }
};

const std::string NO_LEVEL = " err " + std::to_string(EIO) + " []";

TEST_F(UpowerStreaming, TheDeviceFollowsTheLinesAndAnswersAtOnce) {
  Running running(UPOWER.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const std::string charging = charging_lines("true");
  send(CHARGING_ON, charging, running);
  EXPECT_TRUE(uhid.has(1));
  uhid.start();
  // Before the first level: no report, and "no data" to the kernel's request.
  uhid.get_report(1, UHID_INPUT_REPORT);
  EXPECT_TRUE(uhid.has(2));
  const std::string battery = battery_lines("85.3");
  send(battery_report(853), battery, running);
  EXPECT_TRUE(uhid.has(3));
  // Asked again: the answer, and the report again, which the kernel may
  // have lost while it probed the device.
  uhid.get_report(1, UHID_INPUT_REPORT);
  EXPECT_TRUE(uhid.has(5));
  uhid.get_report(2, UHID_INPUT_REPORT);
  uhid.get_report(1, UHID_FEATURE_REPORT);
  uhid.set_report();
  uhid.output();  // the LED: nothing to answer
  EXPECT_TRUE(uhid.has(10));
  const std::string off = charging_lines("false");
  send(CHARGING_OFF, off, running);
  EXPECT_TRUE(uhid.has(11));
  const std::string mic = mic_lines("true");
  send(MIC_ON, mic, running);
  const std::string low = battery_lines("19.5");
  send(battery_report(195), low, running);
  EXPECT_TRUE(uhid.has(12));
  fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(),
             OPENED + charging + battery + off + mic + low + std::string(IO_ERROR_LINE), "",
             "exit 0");
  EXPECT_TRUE(uhid.has(14));
  EXPECT_EQ(uhid.log(), (std::vector<std::string>{
                            CREATE,
                            "get_report_reply 1" + NO_LEVEL,
                            "input 01 55 01",
                            "get_report_reply 2 err 0 [01 55 01]",
                            "input 01 55 01",
                            "get_report_reply 3" + NO_LEVEL,
                            "input 01 55 01",
                            "get_report_reply 4" + NO_LEVEL,
                            "input 01 55 01",
                            "set_report_reply 5 err " + std::to_string(EIO),
                            "input 01 55 00",
                            "input 01 14 00",
                            "destroy",
                            "closed",
                        }));
}

// A termination signal ends Veltrac and the companion by it, and destroys
// the device first.
TEST_F(UpowerStreaming, TerminationSignalDestroysTheDevice) {
  Running running(UPOWER.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const std::string battery = battery_lines("50.0");
  send(battery_report(500), battery, running);
  EXPECT_TRUE(uhid.has(1));
  uhid.start();
  EXPECT_TRUE(uhid.has(2));
  running.send_signal(SIGTERM);
  EXPECT_RUN(running.wait(), OPENED + battery, "", "signal 15 (Terminated)");
  EXPECT_TRUE(uhid.has(4));
  EXPECT_EQ(uhid.log(), (std::vector<std::string>{CREATE, "input 01 32 00", "destroy", "closed"}));
}

// The reader of the companion's output goes away: it ends as Veltrac would,
// with status 101, and destroys the device.
TEST_F(UpowerStreaming, ReaderGoneEnds101AndDestroysTheDevice) {
  Running running(UPOWER.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const std::string battery = battery_lines("30.0");
  send(battery_report(300), battery, running);
  EXPECT_TRUE(uhid.has(1));
  running.close_out();
  fifo.send(CHARGING_ON);
  EXPECT_RUN(running.wait(), OPENED + battery, "failed printing to stdout: Broken pipe\n",
             "exit 101");
  EXPECT_TRUE(uhid.has(3));
  EXPECT_EQ(uhid.log(), (std::vector<std::string>{CREATE, "destroy", "closed"}));
}

// The kernel's side goes away mid-run: one warning, and the output goes on;
// the next line's try to create the device again fails without another.
TEST_F(UpowerStreaming, UhidGoneMidRun) {
  auto first = std::make_unique<FakeUhid>();
  Options options = device.options();
  options.args = {first->argument(), "--create=always"};
  Running running(UPOWER.path, options);
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const std::string battery = battery_lines("50.0");
  send(battery_report(500), battery, running);
  EXPECT_TRUE(first->has(1));
  first.reset();
  const std::string charging = charging_lines("true");
  send(CHARGING_ON, charging, running);
  fifo.send(UNPLUG);
  // The loop reads uhid first: the end of file comes before the line.
  EXPECT_RUN(running.wait(), OPENED + battery + charging + std::string(IO_ERROR_LINE),
             "Veltrac-upower: the battery device failed (uhid read: end of file); the output "
             "goes on unchanged, and later events try again\n",
             "exit 0");
}

// A regular file put at the path after the start, where there was nothing:
// the device's creation finds it is no character device, writes nothing to
// it, and warns once.
TEST_F(UpowerStreaming, NotACharacterDeviceAtCreation) {
  TempDir dir;
  const std::string path = dir.file("uhid");
  Options options = device.options();
  options.args = {"--uhid=" + path, "--create=always"};
  Running running(UPOWER.path, options);
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  test_support::write_file(path, "a user's own file\n");
  const std::string battery = battery_lines("50.0");
  send(battery_report(500), battery, running);
  fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(), OPENED + battery + std::string(IO_ERROR_LINE),
             "Veltrac-upower: cannot create the battery device (" + path +
                 " is a regular file, not the uhid character device); the output goes on "
                 "unchanged, and later events try again\n",
             "exit 0");
  EXPECT_EQ(test_support::read_file(path), "a user's own file\n");
}

TEST(Upower, Arguments) {
  const auto help = test_support::run(UPOWER.path, with_args({"--help"}));
  EXPECT_EQ(help.status(), "exit 0");
  EXPECT_TRUE(help.out.starts_with("Usage: Veltrac-upower [--create auto|always] [--uhid PATH]\n"))
      << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_RUN(test_support::run(UPOWER.path, with_args({"--version"})),
             "Veltrac-upower " VELTRAC_VERSION "\n", "", "exit 0");
  const std::pair<const char*, const char*> bad[] = {
      {"-x", "unknown option '-x'"},
      {"--create=never", "bad value 'never' for --create (auto or always)"},
      {"--uhid=", "bad value '' for --uhid (a path)"},
  };
  for (const auto& [argument, why] : bad) {
    EXPECT_RUN(test_support::run(UPOWER.path, with_args({argument})), "",
               std::string("Veltrac-upower: ") + why + "; try 'Veltrac-upower --help'\n", "exit 2");
  }
}

TEST(Upower, WithoutVeltracBesideIt) {
  TempDir dir;
  const std::string alone = dir.file("Veltrac-upower");
  std::filesystem::copy_file(UPOWER.path, alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
  EXPECT_RUN(test_support::run(alone, with_args({"--create=always"})), "",
             "Veltrac-upower: cannot run " + dir.file("Veltrac") + ": No such file or directory\n",
             "exit 127");
}

}  // namespace
}  // namespace e2e
