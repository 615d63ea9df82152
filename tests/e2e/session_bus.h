// The companion's desktop in the end-to-end tests: a private session bus,
// the tests' own notification service on it, the companion, and the reports
// of a scripted session.
#pragma once

#include <unistd.h>

#include <csignal>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "private_bus.h"

namespace e2e {

inline const Program NOTIFY{"Veltrac-notify", VELTRAC_NOTIFY_PROGRAM, false};

inline const std::string STATE_NAME = "io.github.veltrac.Veltrac";
// A companion's one line when another program owns its name.
inline const std::string TAKEN =
    "Veltrac-notify: another program owns io.github.veltrac.Veltrac on the session bus; this one "
    "goes on notifying and takes the name, with the headset's state and the tray item, when that "
    "program lets it go\n";

// What this machine lacks of the bus tools, dbus-daemon, dbus-send and
// busctl; nullopt when it has them all.
inline std::optional<std::string> missing_bus_tools() {
  for (const char* tool : {DBUS_DAEMON, DBUS_SEND, BUSCTL})
    if (::access(tool, X_OK) != 0)
      return std::string(tool) + " (Debian packages dbus-daemon, dbus-bin, systemd)";
  return std::nullopt;
}

#define SKIP_WITHOUT_BUS_TOOLS()                                \
  if (const auto missing = missing_bus_tools()) {               \
    GTEST_SKIP() << "skipped, this machine lacks " << *missing; \
  }

using test_support::SessionBus;

// A scripted headset whose reports come one by one from a FIFO, for a
// companion on the bus.
struct FifoHeadset {
  Fifo fifo;
  FakeDevice device{"fifo " + fifo.path() + "\n"};

  // A companion's options: the stand-in preloaded, and on the bus.
  Options on(const SessionBus& bus) const {
    Options options = device.options();
    options.env.push_back(bus.env());
    return options;
  }
};

// A helper of the test's own on the bus (never under the wrapper).
inline Options on(const SessionBus& bus, std::vector<std::string> args) {
  Options options;
  options.args = std::move(args);
  options.env = {bus.env()};
  options.wrapped = false;
  return options;
}

// busctl --user on the bus, with these arguments.
inline test_support::Result busctl(const SessionBus& bus, std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return test_support::run(BUSCTL, on(bus, std::move(args)));
}

// The tests' notification service on the bus, logging every call; flags
// choose how it answers (tests/notify_service/main.cpp).
class NotificationService {
 public:
  explicit NotificationService(const SessionBus& bus, std::vector<std::string> flags = {}) {
    Options options;
    options.args = {"--log", dir_.file("log")};
    options.args.insert(options.args.end(), flags.begin(), flags.end());
    options.env = {bus.env()};
    options.out = Stream::dev_null();
    options.err = Stream::file(dir_.file("stderr"));
    options.wrapped = false;
    service_.emplace(TEST_NOTIFICATION_SERVICE, options);
    if (!eventually([&] { return bus.has_owner("org.freedesktop.Notifications"); }))
      throw std::runtime_error("no notification service: " +
                               test_support::read_file(dir_.file("stderr")));
  }

  // --stall: answers the calls held so far, and every later one at once.
  void release() { service_->send_signal(SIGUSR1); }

  // The calls so far, one line each.
  std::vector<std::string> calls() const {
    std::istringstream log(test_support::read_file(dir_.file("log")));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    return calls;
  }
  // Waits until the service has had this many calls.
  bool has_calls(std::size_t count) const {
    return eventually([&] { return calls().size() >= count; });
  }

 private:
  TempDir dir_;
  std::optional<Running> service_;
};

// One Notify call as the service logs it: every one names Veltrac's desktop
// entry, and the category fits the event.
inline std::string notify(int replaces_id, const char* icon, const char* summary, const char* body,
                          int urgency, bool transient = false, const char* category = "device") {
  return std::string("Notify \"Veltrac\" ") + std::to_string(replaces_id) + " \"" + icon + "\" \"" +
         summary + "\" \"" + body + "\" [] {\"urgency\": " + std::to_string(urgency) +
         ", \"category\": \"" + category + "\", \"desktop-entry\": \"io.github.veltrac.Veltrac\"" +
         (transient ? ", \"transient\": True" : "") + "} -1";
}
inline std::string close_notification(int id) { return "CloseNotification " + std::to_string(id); }

// The headset unplugged: a notification of its own, of the removed device.
inline const std::string DISCONNECTED =
    notify(0, "dialog-information", "Headset disconnected", "", 0, false, "device.removed");

// A scripted session: each report, and the call it gives when it comes
// alone, after the close of the notification `closes` names. The service
// gives ids 1, 2, ...: battery 1, charging 2, microphone 3.
struct Step {
  std::string report;
  std::optional<std::string> call;
  std::optional<int> closes = std::nullopt;
};
inline const std::vector<Step> SESSION_STEPS = {
    {battery_report(250), {}},
    {battery_report(195), notify(0, "battery-low", "Headset battery low", "19.5%", 1)},
    {battery_report(190), {}},
    {battery_report(95), notify(1, "battery-low", "Headset battery low", "9.5%", 1)},
    {battery_report(45), notify(1, "battery-caution", "Headset battery low", "4.5%", 2)},
    // Charging: the critical warning no longer holds, and a level while
    // charging warns of nothing.
    {CHARGING_ON, notify(0, "battery-good-charging", "Charging", "", 0), 1},
    {battery_report(300), {}},
    {battery_report(180), {}},
    {CHARGING_OFF, notify(2, "battery", "Not charging", "", 0)},
    {CHARGING_ON, notify(2, "battery-good-charging", "Charging", "", 0)},
    {MIC_MUTED, notify(0, "microphone-sensitivity-muted", "Microphone muted", "", 0, true)},
    {MIC_ON, notify(3, "microphone-sensitivity-high", "Microphone on", "", 0, true)},
    {MIC_MUTED, notify(3, "microphone-sensitivity-muted", "Microphone muted", "", 0, true)},
    {UNSUPPORTED_REPORT, {}},
    {UNPLUG, DISCONNECTED},
};

// The session's steps as a scenario, up to the last `without_last` of them.
inline std::string session(std::size_t without_last = 0) {
  std::string scenario;
  for (std::size_t i = 0; i + without_last < SESSION_STEPS.size(); ++i)
    scenario += SESSION_STEPS[i].report + "\n";
  return scenario;
}
inline const std::string SESSION = session();

}  // namespace e2e
