// Veltrac-notify over the built Veltrac and the stand-in hidapi, with a
// private session bus and the tests' own notification service
// (tests/notify_service), which can hold its answers, refuse, or send
// NotificationClosed: the notifications the companion sends, the output it
// passes through unchanged whatever the bus does, and how it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "e2e.h"
#include "session_bus.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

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

// The session one report at a time, each report that gives a notification
// waiting for its call: every call shows, in order, with the ids of the
// ones it replaces. The service also sends NotificationClosed to the
// companion after each call, as real services do when one expires.
TEST(Notify, ScriptedSessionGivesTheseNotificationsInOrder) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, {"--close"});
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running running(NOTIFY.path, options);
  std::vector<std::string> calls{"GetCapabilities"};
  for (const Step& step : SESSION_STEPS) {
    headset.fifo.send(step.report);
    if (!step.call) continue;
    if (step.closes) calls.push_back(close_notification(*step.closes));
    calls.push_back(*step.call);
    EXPECT_TRUE(service.has_calls(calls.size())) << step.report;
  }
  const auto result = running.wait();
  EXPECT_RUN(result, run_scenario(MONITOR, SESSION).result.out, "", "exit 0");
  EXPECT_EQ(service.calls(), calls);
}

// A critical warning stays on screen until it is closed: it goes as soon as
// it no longer holds, before the notification that says why, and a warning
// after it is a notification of its own.
TEST(Notify, BatteryWarningClosedOnceItNoLongerHolds) {
  SKIP_WITHOUT_BUS_TOOLS();
  const std::string warning = notify(0, "battery-caution", "Headset battery low", "4.5%", 2);
  // A report, or SIGTERM for the signal, and the calls it gives.
  struct Step {
    std::string report;
    std::vector<std::string> calls;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // after the warning
    std::string status;
    std::string settings = "";
  };
  const Case cases[] = {
      {"the headset charges, and later warns again",
       {{CHARGING_ON,
         {close_notification(1), notify(0, "battery-good-charging", "Charging", "", 0)}},
        {CHARGING_OFF, {notify(2, "battery", "Not charging", "", 0)}},
        {battery_report(400), {}},
        {battery_report(40), {notify(0, "battery-caution", "Headset battery low", "4.0%", 2)}},
        {UNPLUG, {close_notification(3), DISCONNECTED}}},
       "exit 0"},
      {"the headset charges, with the charger's notifications switched off",
       {{CHARGING_ON, {close_notification(1)}}, {UNPLUG, {DISCONNECTED}}},
       "exit 0",
       "charging = no\n"},
      {"the unplug", {{UNPLUG, {close_notification(1), DISCONNECTED}}}, "exit 0"},
      {"the companion ended by SIGTERM",
       {{"SIGTERM", {close_notification(1)}}},
       "signal 15 (Terminated)"},
      {"a level, and the microphone, leave it",
       {{battery_report(60), {}},
        {MIC_MUTED, {notify(0, "microphone-sensitivity-muted", "Microphone muted", "", 0, true)}},
        {"SIGTERM", {close_notification(1)}}},
       "signal 15 (Terminated)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBus bus;
    NotificationService service(bus);
    FifoHeadset headset;
    Options options = headset.on(bus);
    TempDir config;
    std::filesystem::create_directories(config.file("veltrac"));
    test_support::write_file(config.file("veltrac/notify.conf"), c.settings);
    options.env.emplace_back("XDG_CONFIG_HOME", config.path());
    Running running(NOTIFY.path, options);
    headset.fifo.send(battery_report(45));
    std::vector<std::string> calls{"GetCapabilities", warning};
    EXPECT_TRUE(service.has_calls(calls.size()));
    for (const Step& step : c.steps) {
      if (step.report == "SIGTERM")
        running.send_signal(SIGTERM);
      else
        headset.fifo.send(step.report);
      calls.insert(calls.end(), step.calls.begin(), step.calls.end());
      EXPECT_TRUE(service.has_calls(calls.size())) << step.report;
    }
    EXPECT_EQ(running.wait().status(), c.status);
    EXPECT_EQ(service.calls(), calls);
  }
}

// A service that holds its answers holds back no line: the whole session is
// out while the first call waits. Once the answer comes, the battery
// warning, which the charger made void meanwhile, is closed, and each other
// slot's latest notification goes out.
TEST(Notify, StalledServiceHoldsBackNoLine) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, {"--stall"});
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running running(NOTIFY.path, options);
  const std::string alone = run_scenario(MONITOR, SESSION).result.out;
  const std::string before_unplug = alone.substr(0, alone.size() - IO_ERROR_LINE.size());

  headset.fifo.send(SESSION_STEPS[0].report);
  headset.fifo.send(SESSION_STEPS[1].report);
  EXPECT_TRUE(service.has_calls(2));  // the first battery call, held
  for (std::size_t i = 2; i + 1 < SESSION_STEPS.size(); ++i)
    headset.fifo.send(SESSION_STEPS[i].report);
  EXPECT_EQ(read_text(running, before_unplug), before_unplug);
  // The charger's close of the held warning waits for its id, and holds
  // back the notifications after it.
  const std::vector<std::string> held{"GetCapabilities",
                                      notify(0, "battery-low", "Headset battery low", "19.5%", 1)};
  EXPECT_TRUE(service.has_calls(held.size()));
  EXPECT_EQ(service.calls(), held);

  service.release();
  std::vector<std::string> calls = held;
  for (const auto& call :
       {close_notification(1), notify(0, "battery-good-charging", "Charging", "", 0),
        notify(0, "microphone-sensitivity-muted", "Microphone muted", "", 0, true)})
    calls.push_back(call);
  EXPECT_TRUE(service.has_calls(calls.size()));
  headset.fifo.send(UNPLUG);
  calls.push_back(DISCONNECTED);
  EXPECT_RUN(running.wait(), alone, "", "exit 0");
  EXPECT_EQ(service.calls(), calls);
}

// A service that never answers holds up the end by no more than a moment:
// the run ends with Veltrac's status, all lines out.
TEST(Notify, StalledServiceDoesNotHoldTheEnd) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, {"--stall"});
  Options options;
  options.env = {bus.env()};
  const Outcome companion = run_both(SESSION, options);
  EXPECT_EQ(companion.result.err, "");
  EXPECT_EQ(companion.result.status(), "exit 0");
}

struct OpenCase {
  std::string name;
  std::string failure;  // hidapi's text, in the stand-in's escapes: also its quoted form
  std::string body;
  std::vector<std::string> service_flags = {};
};

class NotifyOpenRefused : public testing::TestWithParam<OpenCase> {};

TEST_P(NotifyOpenRefused, OneNotificationAndVeltracsErrorLine) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, GetParam().service_flags);
  Options options;
  options.env = {bus.env()};
  const std::string scenario =
      "device path=\"/dev/hidraw3\" vid=1b1c pid=0a6b\nopen fail \"" + GetParam().failure + "\"\n";
  Outcome alone;
  const Outcome companion = run_both(scenario, options, &alone);
  EXPECT_RUN(companion.result, std::string(BANNER),
             "Error: HidApiError { message: \"" + GetParam().failure + "\" }\n", "exit 1");
  EXPECT_EQ(companion.result.err, alone.result.err);
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{"GetCapabilities",
                                      notify(0, "dialog-error", "Cannot open the headset",
                                             GetParam().body.c_str(), 1, false, "device.error")}));
}

// The companion's options with tests/slow_io preloaded too, set thus.
Options slowed(Options options, const std::vector<std::pair<std::string, std::string>>& settings) {
  for (auto& [name, value] : options.env)
    if (name == "LD_PRELOAD") value += std::string(":") + SLOW_IO_LIBRARY;
  options.env.emplace_back("SLOW_IO_PROGRAM", "Veltrac-notify");
  options.env.insert(options.env.end(), settings.begin(), settings.end());
  return options;
}

const std::string NO_DEVICE_FAILURE = "No HID devices with requested VID/PID found in the system.";
const std::string NO_DEVICE_SCENARIO =
    "device path=\"/dev/hidraw3\" vid=1b1c pid=0a6b\nopen fail \"" + NO_DEVICE_FAILURE + "\"\n";

// With standard output and error on one descriptor, the journal's one
// stream for a unit's both, Veltrac's lines come in the order it wrote
// them, in every run: its first lines on standard output, then its error.
// The companion looks late each time, so that both have come by then.
TEST(Notify, BothStreamsOnOneDescriptorKeepTheirOrder) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  const FakeDevice device(NO_DEVICE_SCENARIO);
  Options options = slowed(device.options(), {{"SLOW_IO_POLL_MS", "10"}});
  options.env.push_back(bus.env());
  options.err = Stream::same_as_out();
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_RUN(
        test_support::run(NOTIFY.path, options),
        std::string(BANNER) + "Error: HidApiError { message: \"" + NO_DEVICE_FAILURE + "\" }\n", "",
        "exit 1");
  }
}

// Each write of the companion's to its standard output and error taking 3
// bytes at most, and every other one refused as by a full pipe: every byte
// of Veltrac's still comes, in order, on the stream it was written to.
TEST(Notify, ShortWritesPassEveryByte) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  for (const std::string& scenario : {SESSION, NO_DEVICE_SCENARIO}) {
    SCOPED_TRACE(scenario);
    const Outcome alone = run_scenario(MONITOR, scenario);
    const FakeDevice device(scenario);
    Options options = slowed(device.options(), {{"SLOW_IO_WRITE_BYTES", "3"}});
    options.env.push_back(bus.env());
    EXPECT_RUN(test_support::run(NOTIFY.path, options), alone.result.out, alone.result.err,
               alone.result.status());
  }
}

const std::string MARKUP = "<b>bold</b> & <a href=x>link</a>";

INSTANTIATE_TEST_SUITE_P(
    Failures, NotifyOpenRefused,
    testing::Values(
        OpenCase{"permission",
                 "Failed to open a device with path '/dev/hidraw3': Permission denied",
                 "Permission denied: the headset can be opened only by the user of an active local "
                 "session. See the manual page Veltrac-notify(1)."},
        OpenCase{"no_device", "No HID devices with requested VID/PID found in the system.",
                 "The headset is not plugged in."},
        OpenCase{"other", "Failed to open a device with path '/dev/hidraw3': No such device",
                 "Failed to open a device with path '/dev/hidraw3': No such device"},
        // A service that renders markup gets the text escaped; one that does
        // not, as it is.
        OpenCase{"markup",
                 MARKUP,
                 "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=x&gt;link&lt;/a&gt;",
                 {"--markup"}},
        OpenCase{"no_markup", MARKUP, MARKUP},
        // 200 000 characters: passed through whole, shown cut after the
        // 4096 bytes of the line that are kept, of which 31 come before the
        // text ("Error: HidApiError { message: \"").
        OpenCase{"long", LONG_TEXT_ESCAPED, LONG_TEXT_ESCAPED.substr(0, 4096 - 31) + "…"}),
    [](const auto& info) { return info.param.name; });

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
      {"an address that cannot be parsed",
       {{"DBUS_SESSION_BUS_ADDRESS", "no-such-transport:path=x"}},
       {},
       "cannot parse the session bus address 'no-such-transport:path=x'"},
      {"a bus without a notification service",
       {bus.env()},
       {},
       "no notification service on the session bus"},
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

// A service that refuses every notification gives the one warning and
// leaves the connection as it is: the capabilities are asked once, and each
// later event still has its call, each replacing nothing (no id came back).
TEST(Notify, RefusingServiceKeepsTheConnection) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, {"--error"});
  FifoHeadset headset;
  Running running(NOTIFY.path, headset.on(bus));
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  const std::vector<std::string> reports = {battery_report(195), CHARGING_ON, MIC_MUTED, UNPLUG};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    headset.fifo.send(reports[i]);
    EXPECT_TRUE(service.has_calls(i + 2)) << reports[i];
  }
  EXPECT_RUN(running.wait(), running.out(),
             WARNING_START + "refused by the test service" + WARNING_END, "exit 0");
  EXPECT_EQ(service.calls(),
            (std::vector<std::string>{
                "GetCapabilities", notify(0, "battery-low", "Headset battery low", "19.5%", 1),
                notify(0, "battery-good-charging", "Charging", "", 0),
                notify(0, "microphone-sensitivity-muted", "Microphone muted", "", 0, true),
                DISCONNECTED}));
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

const std::string BATTERY_19_5 = battery_lines("19.5");
const std::string BATTERY_9_5 = battery_lines("9.5");
const std::string CHARGING_TRUE = charging_lines("true");
const std::string CHARGING_FALSE = charging_lines("false");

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
      WARNING_START + "no notification service on the session bus" + WARNING_END;
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send(battery_report(195));
  fifo.send(CHARGING_ON);
  EXPECT_EQ(read_text(running, BATTERY_19_5 + CHARGING_TRUE), BATTERY_19_5 + CHARGING_TRUE);
  expect_reading(3);
  EXPECT_TRUE(eventually([&] { return test_support::read_file(dir.file("stderr")) == warning; }));

  NotificationService service(bus);
  fifo.send(CHARGING_OFF);
  fifo.send(battery_report(95));
  EXPECT_EQ(read_text(running, CHARGING_FALSE + BATTERY_9_5), CHARGING_FALSE + BATTERY_9_5);
  fifo.send(UNPLUG);
  const auto result = running.wait();
  EXPECT_EQ(result.out, OPENED + BATTERY_19_5 + CHARGING_TRUE + CHARGING_FALSE + BATTERY_9_5 +
                            std::string(IO_ERROR_LINE));
  EXPECT_EQ(result.status(), "exit 0");
  EXPECT_TRUE(wrapper_clean(result)) << *result.wrapper_log;
  EXPECT_EQ(test_support::read_file(dir.file("stderr")), warning);
  EXPECT_EQ(service.calls(), (std::vector<std::string>{
                                 "GetCapabilities",
                                 notify(0, "battery", "Not charging", "", 0),
                                 notify(0, "battery-low", "Headset battery low", "9.5%", 1),
                                 close_notification(2),
                                 DISCONNECTED,
                             }));
}

// A warning that holds again while the close of the last one waits for
// its id replaces that one in place, and is not closed: a service that
// holds its answers, released once the lines are out.
TEST(Notify, WarningAgainBeforeTheCloseReplacesIt) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus, {"--stall"});
  FifoHeadset headset;
  Running running(NOTIFY.path, headset.on(bus));
  headset.fifo.send(battery_report(45));
  std::vector<std::string> calls{"GetCapabilities",
                                 notify(0, "battery-caution", "Headset battery low", "4.5%", 2)};
  EXPECT_TRUE(service.has_calls(calls.size()));
  for (const std::string& report :
       {CHARGING_ON, CHARGING_OFF, battery_report(400), battery_report(40)})
    headset.fifo.send(report);
  const std::string out = OPENED + battery_lines("4.5") + CHARGING_TRUE + CHARGING_FALSE +
                          battery_lines("40.0") + battery_lines("4.0");
  EXPECT_EQ(read_text(running, out), out);
  EXPECT_EQ(service.calls(), calls);
  service.release();
  calls.push_back(notify(0, "battery", "Not charging", "", 0));
  calls.push_back(notify(1, "battery-caution", "Headset battery low", "4.0%", 2));
  EXPECT_TRUE(service.has_calls(calls.size()));
  headset.fifo.send(UNPLUG);
  calls.push_back(close_notification(1));
  calls.push_back(DISCONNECTED);
  EXPECT_RUN(running.wait(), out + std::string(IO_ERROR_LINE), "", "exit 0");
  EXPECT_EQ(service.calls(), calls);
}

// A bus socket that takes connections and never answers, like a stopped
// dbus-daemon.
class MuteBus {
 public:
  MuteBus() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.file("bus");
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on " + path);
  }
  ~MuteBus() { ::close(fd_); }
  MuteBus(const MuteBus&) = delete;
  MuteBus& operator=(const MuteBus&) = delete;

  std::pair<std::string, std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.file("bus")};
  }

 private:
  TempDir dir_;
  int fd_;
};

// Until the file stops growing: two looks 200 ms apart find the same size.
void until_still(const std::function<std::size_t()>& size) {
  for (std::size_t last = size();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = size();
    if (now == last) return;
    last = now;
  }
}

// SIGTERM, SIGINT or SIGHUP to the companion ends Veltrac by it, and the
// companion by the same signal once Veltrac is reaped.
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

// Whatever the companion waits for, SIGTERM ends it and Veltrac at once:
// while a call waits for a service that holds its answers, while it
// connects to a bus that never answers, and while the reader of its
// standard output has stopped reading.
TEST(Notify, TerminationSignalEndsBothWhateverTheyWaitFor) {
  SKIP_WITHOUT_BUS_TOOLS();
  const std::string battery = battery_lines("19.5");
  enum Waits { Service, Bus, Reader };
  for (const Waits waits : {Service, Bus, Reader}) {
    SCOPED_TRACE(waits == Service ? "a stalled service" : waits == Bus ? "a mute bus" : "a reader");
    SessionBus bus;
    NotificationService service(bus, {"--stall"});
    MuteBus mute;
    Fifo fifo;
    // Enough lines to fill every pipe between Veltrac and a reader that
    // reads nothing, then reports from the FIFO.
    const int many = 100000;
    FakeDevice device((waits == Reader
                           ? "repeat " + std::to_string(many) + " " + UNSUPPORTED_REPORT + "\n"
                           : "") +
                      "fifo " + fifo.path() + "\n");
    TempDir dir;
    Options options = device.options();
    options.env.push_back(waits == Bus ? mute.env() : bus.env());
    options.err = Stream::file(dir.file("stderr"));
    Running running(NOTIFY.path, options);
    if (waits == Reader) {
      EXPECT_TRUE(eventually([&] { return count_reads(device.log()) > 0; }));
      until_still([&] { return device.log().size(); });
      EXPECT_LT(count_reads(device.log()), many);
    } else {
      EXPECT_EQ(read_text(running, OPENED), OPENED);
      fifo.send(battery_report(195));
      EXPECT_EQ(read_text(running, battery), battery);
      if (waits == Service) {
        EXPECT_TRUE(service.has_calls(2));
      } else {
        // The connection's deadline passes: the one warning says why.
        EXPECT_TRUE(eventually([&] {
          return test_support::read_file(dir.file("stderr")) ==
                 WARNING_START + "the session bus did not answer within 3 s" + WARNING_END;
        }));
      }
    }
    const auto child = child_of(running.pid());
    ASSERT_TRUE(child);
    running.send_signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return !alive(running.pid()); }));
    EXPECT_FALSE(alive(*child));
    const auto result = running.wait();
    EXPECT_EQ(result.status(), "signal 15 (Terminated)");
    EXPECT_TRUE(wrapper_clean(result)) << *result.wrapper_log;
  }
}

// Killed outright, the companion cannot pass anything on: Veltrac gets
// SIGTERM from the kernel and ends too, also when the companion's caller
// ignores SIGTERM.
TEST(Notify, KilledCompanionLeavesNoOrphan) {
  for (const bool caller_ignores_sigterm : {false, true}) {
    SCOPED_TRACE(caller_ignores_sigterm ? "SIGTERM ignored" : "SIGTERM as it comes");
    Fifo fifo;
    FakeDevice device{"fifo " + fifo.path() + "\n"};
    TempDir runtime;
    Options options = without_bus(device.options(), runtime);
    std::string program = NOTIFY.path;
    if (caller_ignores_sigterm) {
      options.args = {"-c", "trap '' TERM; exec \"$0\"", NOTIFY.path};
      options.wrapped = false;
      program = "/bin/sh";
    }
    Running running(program, options);
    EXPECT_EQ(read_text(running, OPENED), OPENED);
    const auto child = child_of(running.pid());
    ASSERT_TRUE(child);
    running.send_signal(SIGKILL);
    EXPECT_EQ(running.wait().status(), "signal 9 (Killed)");
    EXPECT_TRUE(eventually([&] { return !alive(*child); }));
  }
}

// The companion's own standard output fails: it ends as Veltrac alone does,
// with status 101 and the reason of its own failed write, whether events or
// an open failure come.
TEST(Notify, FailedStdoutEndsLikeVeltrac) {
  const std::string refused =
      "device path=\"/dev/hidraw3\" vid=1b1c pid=0a6b\nopen fail \"" + std::string(MARKUP) + "\"\n";
  for (const auto& [name, out] : {std::pair{"closed pipe", Stream::broken_pipe()},
                                  std::pair{"/dev/full", Stream::dev_full()}}) {
    for (const std::string& scenario : {SESSION, refused}) {
      SCOPED_TRACE(std::string(name) + (scenario == SESSION ? ", events" : ", open refused"));
      TempDir runtime;
      Options options;
      options.out = out;
      const Outcome alone = run_scenario(MONITOR, scenario, options);
      EXPECT_EQ(alone.result.status(), "exit 101");
      const Outcome companion = run_scenario(NOTIFY, scenario, without_bus(options, runtime));
      EXPECT_RUN(companion.result, "", alone.result.err, "exit 101");
    }
  }
}

// The reader of the companion's output goes away: the companion's next write
// fails, and it ends Veltrac and itself as Veltrac alone would end.
TEST_F(NotifyStreaming, ReaderGoneEnds101) {
  Running running(NOTIFY.path, options());
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  fifo.send(battery_report(300));
  const std::string battery = battery_lines("30.0");
  EXPECT_EQ(read_text(running, battery), battery);
  expect_reading(2);
  const auto child = child_of(running.pid());
  ASSERT_TRUE(child);
  running.close_out();
  fifo.send(CHARGING_ON);
  EXPECT_RUN(running.wait(), OPENED + battery, "failed printing to stdout: Broken pipe\n",
             "exit 101");
  EXPECT_FALSE(alive(*child));
}

TEST(Notify, Arguments) {
  const auto help = test_support::run(NOTIFY.path, with_args({"--help"}));
  EXPECT_EQ(help.status(), "exit 0");
  EXPECT_TRUE(help.out.starts_with(
      "Usage: Veltrac-notify [--follow-seat]\n       Veltrac-notify --help | --version\n"))
      << help.out;
  EXPECT_TRUE(help.out.ends_with(
      "\n"
      "  --follow-seat  run Veltrac only while this user has the active session\n"
      "                 on the headset's seat, wait meanwhile, and end when the\n"
      "                 headset is unplugged (the user unit's way)\n"
      "  -h, --help     this help\n"
      "  -V, --version  the version\n"))
      << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"--version"})),
             "Veltrac-notify " VELTRAC_VERSION "\n", "", "exit 0");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"-x"})), "",
             "Veltrac-notify: unknown option '-x'; try 'Veltrac-notify --help'\n", "exit 2");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"--follow-seat", "-x"})), "",
             "Veltrac-notify: unknown option '-x'; try 'Veltrac-notify --help'\n", "exit 2");
  EXPECT_RUN(test_support::run(NOTIFY.path, with_args({"--follow-seat", "--follow-seat", "x"})), "",
             "Veltrac-notify: unexpected argument 'x'; try 'Veltrac-notify --help'\n", "exit 2");
}

// Following the seat with no headset plugged in, there is nothing to wait
// for: the companion ends at once, without running Veltrac (whose scenario
// would print its lines) and without asking logind. What it does with a
// headset is for the desktop VM test, which has logind and sessions.
TEST(Notify, FollowingTheSeatWithoutAHeadsetEndsAtOnce) {
  if (std::filesystem::exists(std::filesystem::symlink_status("/dev/veltrac-headset")))
    GTEST_SKIP() << "this machine has the headset's link";
  Options options = with_args({"--follow-seat"});
  const Outcome outcome = run_scenario(NOTIFY, SESSION, options);
  EXPECT_RUN(outcome.result, "",
             "Veltrac-notify: no headset at /dev/veltrac-headset; nothing to wait for\n", "exit 0");
  EXPECT_EQ(outcome.log, "");
  EXPECT_TRUE(wrapper_clean(outcome.result)) << *outcome.result.wrapper_log;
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
