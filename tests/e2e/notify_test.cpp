// Veltrac-notify over the built Veltrac and the stand-in hidapi, with a
// private session bus and python-dbusmock's notification daemon: the
// notifications it sends, the output it passes through unchanged, and how it
// ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

const Program NOTIFY{"Veltrac-notify", VELTRAC_NOTIFY_PROGRAM, false};

// What this machine lacks of the bus tools: dbus-daemon, dbus-send, and
// python3 with the dbusmock module; nullopt when it has them all.
std::optional<std::string> missing_bus_tools() {
  for (const char* tool : {DBUS_DAEMON, DBUS_SEND, PYTHON3})
    if (::access(tool, X_OK) != 0)
      return std::string(tool) + " (Debian packages dbus-daemon, dbus-bin, python3)";
  static const bool has_dbusmock = [] {
    Options options;
    options.args = {"-c", "import dbusmock"};
    options.wrapped = false;
    return test_support::run(PYTHON3, options).status() == "exit 0";
  }();
  if (!has_dbusmock)
    return std::string("python3's dbusmock module (Debian package python3-dbusmock)");
  return std::nullopt;
}

#define SKIP_WITHOUT_BUS_TOOLS()                                \
  if (const auto missing = missing_bus_tools()) {               \
    GTEST_SKIP() << "skipped, this machine lacks " << *missing; \
  }

// A private session bus with a configuration of its own, so that no service
// of this machine is started on it.
class SessionBus {
 public:
  SessionBus() {
    test_support::write_file(
        dir_.file("bus.conf"),
        "<busconfig><type>session</type><listen>unix:dir=" + dir_.path() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    Options options;
    options.args = {"--config-file=" + dir_.file("bus.conf"), "--nofork", "--print-address=1"};
    options.wrapped = false;
    daemon_.emplace(DBUS_DAEMON, options);
    const auto line = daemon_->read_line();
    if (!line) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line->substr(0, line->size() - 1);
  }

  // The variable that puts a program on this bus.
  std::pair<std::string, std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS", address_}; }

  bool has_owner(const std::string& name) const {
    Options options;
    options.args = {"--bus=" + address_,
                    "--print-reply",
                    "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner",
                    "string:" + name};
    options.wrapped = false;
    return test_support::run(DBUS_SEND, options).out.find("boolean true") != std::string::npos;
  }

 private:
  TempDir dir_;
  std::optional<Running> daemon_;  // killed and reaped first
  std::string address_;
};

// python-dbusmock's notification daemon on the bus, logging every call.
class NotificationService {
 public:
  explicit NotificationService(const SessionBus& bus) {
    Options options;
    options.args = {"-m", "dbusmock",      "--session", "-t", "notification_daemon",
                    "-l", dir_.file("log")};
    options.env = {bus.env()};
    options.out = Stream::dev_null();
    options.err = Stream::file(dir_.file("stderr"));
    options.wrapped = false;
    mock_.emplace(PYTHON3, options);
    if (!eventually([&] { return bus.has_owner("org.freedesktop.Notifications"); }))
      throw std::runtime_error("no notification daemon: " +
                               test_support::read_file(dir_.file("stderr")));
  }

  // The calls so far, each without its time stamp.
  std::vector<std::string> calls() const {
    std::istringstream log(test_support::read_file(dir_.file("log")));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);)
      calls.push_back(line.substr(line.find(' ') + 1));
    return calls;
  }

 private:
  TempDir dir_;
  std::optional<Running> mock_;
};

// One Notify call as the daemon logs it.
std::string notify(int replaces_id, const char* icon, const char* summary, const char* body,
                   int urgency, bool transient = false) {
  return std::string("Notify \"Veltrac\" ") + std::to_string(replaces_id) + " \"" + icon + "\" \"" +
         summary + "\" \"" + body + "\" [] {\"urgency\": " + std::to_string(urgency) +
         (transient ? ", \"transient\": True" : "") + "} -1";
}

std::string battery_report(int tenths) {
  char hex[64];
  std::snprintf(hex, sizeof hex, "read 00 00 00 0F 00 %02X %02X\n", tenths & 0xFF, tenths >> 8);
  return hex;
}
const std::string CHARGING_ON = "read 00 00 00 10 00 01 00\n";
const std::string CHARGING_OFF = "read 00 00 00 10 00 00 00\n";
const std::string MIC_ON = "read 00 00 00 A6 00 00 00\n";
const std::string MIC_MUTED = "read 00 00 00 A6 00 01 00\n";
const std::string UNSUPPORTED = "read 00 00 00 33 00 01 00\n";
const std::string UNPLUG = std::string(READ_FAILS);

const std::string SESSION = battery_report(250) + battery_report(195) + battery_report(190) +
                            battery_report(95) + battery_report(45) + CHARGING_ON +
                            battery_report(300) + battery_report(180) + CHARGING_OFF + CHARGING_ON +
                            MIC_MUTED + MIC_ON + MIC_MUTED + UNSUPPORTED + UNPLUG;

// Runs Veltrac alone and the companion against fresh devices with the same
// scenario: the companion's stdout, and the stand-in's log, must be Veltrac's.
Outcome run_both(const std::string& scenario, const Options& extra, Outcome* alone_out = nullptr) {
  Outcome alone = run_scenario(MONITOR, scenario);
  Outcome companion = run_scenario(NOTIFY, scenario, extra);
  EXPECT_EQ(companion.result.out, alone.result.out);
  EXPECT_EQ(companion.log, alone.log);
  EXPECT_TRUE(wrapper_clean(companion.result)) << *companion.result.wrapper_log;
  if (alone_out) *alone_out = std::move(alone);
  return companion;
}

TEST(Notify, ScriptedSessionGivesTheseNotificationsInOrder) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  Options options;
  options.env = {bus.env()};
  const Outcome companion = run_both(SESSION, options);
  EXPECT_EQ(companion.result.err, "");
  EXPECT_EQ(companion.result.status(), "exit 0");
  // The daemon gives ids 1, 2, ... : battery 1, charging 2, microphone 3.
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{
                notify(0, "battery-low", "Headset battery low", "19.5%", 1),
                notify(1, "battery-low", "Headset battery low", "9.5%", 1),
                notify(1, "battery-caution", "Headset battery low", "4.5%", 2),
                notify(0, "ac-adapter", "Charging", "", 0),
                notify(1, "battery-low", "Headset battery low", "18.0%", 1),
                notify(2, "battery", "Not charging", "", 0),
                notify(2, "ac-adapter", "Charging", "", 0),
                notify(0, "audio-input-microphone", "Microphone muted", "", 0, true),
                notify(3, "audio-input-microphone", "Microphone on", "", 0, true),
                notify(3, "audio-input-microphone", "Microphone muted", "", 0, true),
                notify(0, "dialog-information", "Headset disconnected", "", 0),
            }));
}

struct OpenCase {
  const char* name;
  const char* failure;  // hidapi's text
  const char* body;
};

class NotifyOpenRefused : public testing::TestWithParam<OpenCase> {};

TEST_P(NotifyOpenRefused, OneNotificationAndVeltracsErrorLine) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  Options options;
  options.env = {bus.env()};
  const std::string scenario = "device path=\"/dev/hidraw3\" vid=1b1c pid=0a6b\nopen fail \"" +
                               std::string(GetParam().failure) + "\"\n";
  Outcome alone;
  const Outcome companion = run_both(scenario, options, &alone);
  EXPECT_RUN(companion.result, std::string(BANNER),
             "Error: HidApiError { message: \"" + std::string(GetParam().failure) + "\" }\n",
             "exit 1");
  EXPECT_EQ(companion.result.err, alone.result.err);
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{
                notify(0, "dialog-error", "Cannot open the headset", GetParam().body, 1)}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NotifyOpenRefused,
    testing::Values(OpenCase{"permission",
                             "Failed to open a device with path '/dev/hidraw3': Permission denied",
                             "Permission denied: the headset can be opened only by the user of an "
                             "active local session. See "
                             "the manual page Veltrac-notify(1)."},
                    OpenCase{"no_device",
                             "No HID devices with requested VID/PID found in the system.",
                             "The headset is not plugged in."},
                    OpenCase{"other",
                             "Failed to open a device with path '/dev/hidraw3': No such device",
                             "Failed to open a device with path '/dev/hidraw3': No such device"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string WARNING_START = "Veltrac-notify: cannot send a desktop notification (";
const std::string WARNING_END = "); the output goes on unchanged, and later events try again\n";

// Without a bus, or without the service on it, the lines and the status are
// Veltrac's, and the first notification that cannot be sent gives the one
// warning.
TEST(Notify, NoBusOrNoServiceKeepsLinesAndStatusWithOneWarning) {
  SKIP_WITHOUT_BUS_TOOLS();
  TempDir runtime;  // a runtime directory without a bus in it
  SessionBus bus;   // a bus without a notification service
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::string reason;
  };
  const Case cases[] = {
      {"no address, no bus in the runtime directory",
       {{"XDG_RUNTIME_DIR", runtime.path()}},
       {"DBUS_SESSION_BUS_ADDRESS"},
       "no session bus: No such file or directory"},
      {"neither an address nor a runtime directory",
       {},
       {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
       "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
      {"the address of a bus that is gone",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.file("gone")}},
       {},
       "no session bus: No such file or directory"},
      {"a bus without a notification service",
       {bus.env()},
       {},
       "The name org.freedesktop.Notifications was not provided by any .service files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.env = c.env;
    options.unset_env = c.unset;
    const Outcome companion = run_both(SESSION, options);
    EXPECT_EQ(companion.result.err, WARNING_START + c.reason + WARNING_END);
    EXPECT_EQ(companion.result.status(), "exit 0");
  }
}

// No session bus at all: neither an address nor a bus in the runtime
// directory, which is `runtime`, empty.
Options without_bus(Options options, const TempDir& runtime) {
  options.unset_env.emplace_back("DBUS_SESSION_BUS_ADDRESS");
  options.env.emplace_back("XDG_RUNTIME_DIR", runtime.path());
  return options;
}

const std::string NO_BUS_WARNING =
    WARNING_START + "no session bus: No such file or directory" + WARNING_END;

// The companion's child: the Veltrac it runs.
std::optional<pid_t> child_of(pid_t pid) {
  const std::string children = test_support::read_file("/proc/" + std::to_string(pid) + "/task/" +
                                                       std::to_string(pid) + "/children");
  if (children.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(children));
}

// A process that still runs: neither gone nor a zombie.
bool alive(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return state != std::string::npos && stat[state + 2] != 'Z';
}

// A companion whose device gets its reports one at a time from a FIFO.
class NotifyStreaming : public testing::Test {
 protected:
  Fifo fifo;
  FakeDevice device{"fifo " + fifo.path() + "\n"};
  TempDir dir;

  // The device's options, on no bus at all unless env names one.
  Options options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    Options options = without_bus(device.options(), dir);
    for (auto& setting : env) options.env.push_back(std::move(setting));
    return options;
  }
  // Waits until Veltrac is blocked in its `reads`-th read.
  void expect_reading(int reads) {
    EXPECT_TRUE(eventually([&] { return count_reads(device.log()) >= reads; })) << device.log();
  }
};

const std::string BATTERY_19_5 = "Received battery change event\nBattery Percentage: 19.5%\n";
const std::string BATTERY_9_5 = "Received battery change event\nBattery Percentage: 9.5%\n";
const std::string CHARGING_TRUE = "Received charging state change event\nCharging: true\n";
const std::string CHARGING_FALSE = "Received charging state change event\nCharging: false\n";

TEST_F(NotifyStreaming, EachEventsLinesReachThePipeWhileTheDeviceIsSilent) {
  Running running(NOTIFY.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send(battery_report(195));
  EXPECT_EQ(read_text(running, BATTERY_19_5), BATTERY_19_5);
  expect_reading(2);
  fifo.send(CHARGING_ON);
  EXPECT_EQ(read_text(running, CHARGING_TRUE), CHARGING_TRUE);
  expect_reading(3);
  fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(), OPENED + BATTERY_19_5 + CHARGING_TRUE + std::string(IO_ERROR_LINE),
             NO_BUS_WARNING, "exit 0");
}

// The service appears after the first events: they give the one warning, and
// the events after it give notifications.
TEST_F(NotifyStreaming, NotificationServiceAppearingMidRun) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  Options with_bus = options({bus.env()});
  with_bus.err = Stream::file(dir.file("stderr"));
  Running running(NOTIFY.path, with_bus);
  const std::string warning =
      WARNING_START +
      "The name org.freedesktop.Notifications was not provided by any .service files" + WARNING_END;
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send(battery_report(195));
  fifo.send(CHARGING_ON);
  EXPECT_EQ(read_text(running, BATTERY_19_5 + CHARGING_TRUE), BATTERY_19_5 + CHARGING_TRUE);
  expect_reading(3);
  EXPECT_TRUE(eventually([&] { return test_support::read_file(dir.file("stderr")) == warning; }));

  NotificationService service(bus);
  fifo.send(battery_report(95));
  fifo.send(CHARGING_OFF);
  EXPECT_EQ(read_text(running, BATTERY_9_5 + CHARGING_FALSE), BATTERY_9_5 + CHARGING_FALSE);
  fifo.send(UNPLUG);
  const auto result = running.wait();
  EXPECT_EQ(result.out, OPENED + BATTERY_19_5 + CHARGING_TRUE + BATTERY_9_5 + CHARGING_FALSE +
                            std::string(IO_ERROR_LINE));
  EXPECT_EQ(result.status(), "exit 0");
  EXPECT_TRUE(wrapper_clean(result)) << *result.wrapper_log;
  EXPECT_EQ(test_support::read_file(dir.file("stderr")), warning);
  EXPECT_EQ(service.calls(), (std::vector<std::string>{
                                 notify(0, "battery-low", "Headset battery low", "9.5%", 1),
                                 notify(0, "battery", "Not charging", "", 0),
                                 notify(0, "dialog-information", "Headset disconnected", "", 0),
                             }));
}

// SIGTERM or SIGINT to the companion ends Veltrac by it, and the companion
// by the same signal once Veltrac is reaped.
TEST(Notify, TerminationSignalEndsBoth) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    Fifo fifo;
    FakeDevice device{"fifo " + fifo.path() + "\n"};
    TempDir runtime;
    Running running(NOTIFY.path, without_bus(device.options(), runtime));
    EXPECT_EQ(read_text(running, OPENED), OPENED);
    const auto child = child_of(running.pid());
    ASSERT_TRUE(child);
    running.send_signal(signal);
    const auto result = running.wait();
    EXPECT_RUN(result, OPENED, "",
               "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")");
    EXPECT_FALSE(alive(*child));
  }
}

// Killed outright, the companion cannot pass anything on: Veltrac gets
// SIGTERM from the kernel and ends too.
TEST_F(NotifyStreaming, KilledCompanionLeavesNoOrphan) {
  Running running(NOTIFY.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const auto child = child_of(running.pid());
  ASSERT_TRUE(child);
  running.send_signal(SIGKILL);
  EXPECT_EQ(running.wait().status(), "signal 9 (Killed)");
  EXPECT_TRUE(eventually([&] { return !alive(*child); }));
}

// The reader of the companion's output goes away: Veltrac's next line fails
// as it would without the companion, and its status comes through.
TEST_F(NotifyStreaming, ReaderGoneEndsVeltracWith101) {
  Running running(NOTIFY.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send(battery_report(300));
  const std::string battery = "Received battery change event\nBattery Percentage: 30.0%\n";
  EXPECT_EQ(read_text(running, battery), battery);
  expect_reading(2);
  running.close_out();
  // The companion finds its output gone at its next write and closes its
  // pipe then; Veltrac's first write after that fails. How many events
  // Veltrac has taken by then depends on how fast the companion runs (under
  // valgrind on a loaded machine, slowly), so events go one at a time until
  // the device is closed.
  const auto closed = [&] { return device.log().ends_with("hid_close\n"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int reads = 3; !closed() && std::chrono::steady_clock::now() < deadline; ++reads) {
    fifo.send(reads % 2 ? CHARGING_ON : CHARGING_OFF);
    EXPECT_TRUE(eventually([&] { return closed() || count_reads(device.log()) >= reads; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_RUN(running.wait(), OPENED + battery, "failed printing to stdout: Broken pipe\n",
             "exit 101");
  // The first event after the close always reaches the companion, so
  // Veltrac reads at least three times, then closes the device.
  const std::string log = device.log();
  const int reads = count_reads(log);
  EXPECT_GE(reads, 3);
  EXPECT_EQ(log, std::string(LOG_OPEN) + repeat(LOG_READ, reads) + "hid_close\n");
}

Options with_args(std::vector<std::string> args) {
  Options options;
  options.args = std::move(args);
  return options;
}

TEST(Notify, Arguments) {
  const auto help = test_support::run(NOTIFY.path, with_args({"--help"}));
  EXPECT_EQ(help.status(), "exit 0");
  EXPECT_TRUE(help.out.starts_with("Usage: Veltrac-notify [--help | --version]\n")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"--version"})),
             "Veltrac-notify " VELTRAC_VERSION "\n", "", "exit 0");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"-x"})), "",
             "Veltrac-notify: unknown argument '-x'; try 'Veltrac-notify --help'\n", "exit 2");
}

TEST(Notify, WithoutVeltracBesideIt) {
  TempDir dir;
  const std::string alone = dir.file("Veltrac-notify");
  std::filesystem::copy_file(NOTIFY.path, alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
  EXPECT_RUN(test_support::run(alone), "",
             "Veltrac-notify: cannot run " + dir.file("Veltrac") + ": No such file or directory\n",
             "exit 127");
}

}  // namespace
}  // namespace e2e
