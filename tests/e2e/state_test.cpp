// The companion's state service through a real client, busctl: the
// properties after each report of a scripted session, the exact sequence of
// PropertiesChanged, a second companion that finds the name taken, and the
// name released at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "session_bus.h"

namespace e2e {
namespace {

const std::string NAME = "io.github.veltrac.Veltrac";
const std::string PATH = "/io/github/veltrac/Veltrac";
const std::string INTERFACE = "io.github.veltrac.Veltrac.Headset1";

// The four properties as busctl prints them, one a line.
std::string properties(const SessionBus& bus) {
  return busctl(bus, {"get-property", NAME, PATH, INTERFACE, "Connected", "Battery", "Charging",
                      "Microphone"})
      .out;
}

const std::string CHANGES = "type='signal',path='" + PATH +
                            "',interface='org.freedesktop.DBus.Properties',"
                            "member='PropertiesChanged'";

// The messages busctl's monitor sees, by default every PropertiesChanged on
// the object: each one's arguments in busctl's JSON, in the bus's order.
class Monitor {
 public:
  explicit Monitor(const SessionBus& bus, const std::vector<std::string>& matches = {CHANGES})
      : running_(BUSCTL, on(bus, arguments_for(matches))) {
    // A signal of the test's own, sent until the monitor shows it: from then
    // on it sees everything.
    for (int tries = 0; tries < 200; ++tries) {
      test_support::run(DBUS_SEND, on(bus, {"--bus=" + bus.address(), "--type=signal", PATH,
                                            "org.freedesktop.DBus.Properties.PropertiesChanged",
                                            "string:probe"}));
      while (const auto line = running_.read_line(std::chrono::milliseconds(100)))
        if (arguments(*line) == "\"probe\"") return;
      if (!running_.timed_out()) break;
    }
    throw std::runtime_error("busctl's monitor never showed the probe");
  }

  // The next message's arguments; empty on time-out.
  std::string next() {
    const auto line = running_.read_line();
    return line ? arguments(*line) : std::string();
  }

 private:
  static std::vector<std::string> arguments_for(const std::vector<std::string>& matches) {
    std::vector<std::string> args = {"--user", "monitor", "--json=short"};
    for (const std::string& match : matches) args.push_back("--match=" + match);
    return args;
  }
  static std::string arguments(const std::string& line) {
    const std::string start = "\"data\":[";
    const auto at = line.find(start);
    if (at == std::string::npos || !line.ends_with("]}}\n")) return line;
    return line.substr(at + start.size(), line.size() - at - start.size() - 4);
  }

  Running running_;
};

// A PropertiesChanged of one property, as busctl's JSON gives its arguments.
std::string change(const std::string& name, const std::string& type, const std::string& value) {
  return "\"" + INTERFACE + "\",{\"" + name + "\":{\"type\":\"" + type + "\",\"data\":" + value +
         "}},[]";
}
std::string battery_change(double percent) {
  char value[64];
  std::snprintf(value, sizeof value, "%.21e", percent);
  return change("Battery", "d", value);
}

// The four properties as busctl prints them.
std::string state(bool connected, const char* battery, const char* charging, const char* mic) {
  return std::string("b ") + (connected ? "true" : "false") + "\nd " + battery + "\ns \"" +
         charging + "\"\ns \"" + mic + "\"\n";
}

struct StateStep {
  std::string report;
  std::string change;  // empty: none
  std::string properties;
};

TEST(StateService, ScriptedSessionPropertiesAndTheirChanges) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  Monitor monitor(bus);
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running running(NOTIFY.path, options);
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  // The name is owned before Veltrac starts: a client that asks once
  // Veltrac's first lines are out finds the service.
  ASSERT_TRUE(bus.has_owner(NAME));
  EXPECT_EQ(properties(bus), state(true, "-1", "unknown", "unknown"));
  EXPECT_EQ(monitor.next(), change("Connected", "b", "true"));
  auto next = [&] { return monitor.next(); };

  const std::vector<StateStep> steps = {
      {battery_report(250), battery_change(25.0), state(true, "25", "unknown", "unknown")},
      {battery_report(195), battery_change(19.5), state(true, "19.5", "unknown", "unknown")},
      {battery_report(195), "", state(true, "19.5", "unknown", "unknown")},
      {battery_report(45), battery_change(4.5), state(true, "4.5", "unknown", "unknown")},
      {CHARGING_ON, change("Charging", "s", "\"yes\""), state(true, "4.5", "yes", "unknown")},
      {CHARGING_OFF, change("Charging", "s", "\"no\""), state(true, "4.5", "no", "unknown")},
      {MIC_MUTED, change("Microphone", "s", "\"inactive\""), state(true, "4.5", "no", "inactive")},
      {MIC_ON, change("Microphone", "s", "\"active\""), state(true, "4.5", "no", "active")},
      {UNSUPPORTED_REPORT, "", state(true, "4.5", "no", "active")},
      {battery_report(1000), battery_change(100.0), state(true, "100", "no", "active")},
  };
  std::vector<std::string> expected, seen;
  for (const StateStep& step : steps) {
    SCOPED_TRACE(step.report);
    headset.fifo.send(step.report);
    EXPECT_TRUE(eventually([&] { return properties(bus) == step.properties; })) << properties(bus);
    if (step.change.empty()) continue;
    expected.push_back(step.change);
    if (seen.size() < expected.size()) seen.push_back(next());
  }
  headset.fifo.send(UNPLUG);
  expected.push_back(change("Connected", "b", "false"));
  seen.push_back(next());
  const auto result = running.wait();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status(), "exit 0");
  EXPECT_TRUE(wrapper_clean(result)) << *result.wrapper_log;
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(bus.has_owner(NAME));
}

// A report that changes the state and brings a notification: the
// PropertiesChanged is on the bus before the Notify call, so a client that
// reads the state when the notification shows sees the new one.
TEST(StateService, ChangeBeforeItsNotification) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  Monitor monitor(bus, {CHANGES,
                        "type='method_call',interface='org.freedesktop.Notifications',"
                        "member='Notify'"});
  FifoHeadset headset;
  Running running(NOTIFY.path, headset.on(bus));
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  EXPECT_EQ(monitor.next(), change("Connected", "b", "true"));
  for (const int tenths : {195, 95, 45}) {
    headset.fifo.send(battery_report(tenths));
    EXPECT_EQ(monitor.next(), battery_change(tenths / 10.0));
    EXPECT_TRUE(monitor.next().starts_with("\"Veltrac\",")) << "no Notify after the change";
  }
  headset.fifo.send(UNPLUG);
  EXPECT_EQ(monitor.next(), change("Connected", "b", "false"));
  EXPECT_TRUE(monitor.next().starts_with("\"Veltrac\",")) << "no Notify after the change";
  EXPECT_RUN(running.wait(), running.out(), "", "exit 0");
}

// A second companion finds the name taken: it says so once, passes its
// lines and notifies, waiting for the name; the first keeps the name and its own state, and
// releases the name at its exit.
TEST(StateService, SecondCompanionGoesOnWithoutTheName) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running first(NOTIFY.path, options);
  EXPECT_EQ(read_text(first, OPENED), OPENED);
  ASSERT_TRUE(eventually([&] { return bus.has_owner(NAME); }));
  headset.fifo.send(battery_report(853));

  Options second_options;
  second_options.env = {bus.env()};
  const Outcome alone = run_scenario(MONITOR, SESSION);
  const Outcome second = run_scenario(NOTIFY, SESSION, second_options);
  EXPECT_RUN(second.result, alone.result.out, TAKEN, "exit 0");
  const auto calls = service.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "GetCapabilities");
  EXPECT_EQ(calls.back(), DISCONNECTED);

  EXPECT_EQ(properties(bus), state(true, "85.3", "unknown", "unknown"));
  headset.fifo.send(UNPLUG);
  const auto result = first.wait();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status(), "exit 0");
  EXPECT_FALSE(bus.has_owner(NAME));
}

}  // namespace
}  // namespace e2e
