// The companion's tray item with a watcher and host of the tests' own
// (tests/tray_watcher): the registration, what the host reads after each
// signal through a scripted session, the registration again for a
// watcher's new owner, nothing at all without a watcher, no item when the
// settings say so, and the icons of an installed companion in its
// IconThemePath.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "icon_theme.h"
#include "session_bus.h"

namespace e2e {
namespace {

const std::string WATCHER = "org.kde.StatusNotifierWatcher";

class TrayWatcher {
 public:
  explicit TrayWatcher(const SessionBus& bus) {
    Options options;
    options.args = {"--log", dir_.file("log")};
    options.env = {bus.env()};
    options.out = Stream::dev_null();
    options.err = Stream::file(dir_.file("stderr"));
    options.wrapped = false;
    watcher_.emplace(TEST_TRAY_WATCHER, options);
    if (!eventually([&] { return bus.has_owner(WATCHER); }))
      throw std::runtime_error("no watcher: " + test_support::read_file(dir_.file("stderr")));
  }
  std::string log() const { return test_support::read_file(dir_.file("log")); }
  // Waits until the log is this text; false as soon as it is not its
  // beginning.
  bool logs(const std::string& text) const {
    return eventually_is([&] { return log(); }, text);
  }

 private:
  TempDir dir_;
  std::optional<Running> watcher_;
};

// What the host logs of the item: its attention icon is its icon.
std::string item(const std::string& icon, const std::string& status, const std::string& tooltip) {
  return "  IconName " + icon + " | AttentionIconName " + icon + " | Status " + status +
         " | ToolTip [] Headset: " + tooltip + "\n";
}
const std::string REGISTERED = "RegisterStatusNotifierItem (its unique name)\n";
const std::string NOTHING_YET =
    "Battery not reported yet, charging not reported yet — microphone not reported yet";
const std::string UNKNOWN_MIC = " — microphone not reported yet";

// The host's log after a new icon and tooltip, and after a new tooltip alone.
std::string new_icon(const std::string& icon, const std::string& status,
                     const std::string& tooltip) {
  const std::string read = item(icon, status, tooltip);
  return "NewIcon\n" + read + "NewAttentionIcon\n" + read + "NewToolTip\n" + read;
}
std::string new_tooltip(const std::string& icon, const std::string& status,
                        const std::string& tooltip) {
  return "NewToolTip\n" + item(icon, status, tooltip);
}
std::string new_status(const std::string& icon, const std::string& status,
                       const std::string& tooltip) {
  return "NewStatus " + status + "\n" + item(icon, status, tooltip);
}

struct TrayStep {
  std::string report;
  std::string logged;  // what the host logs after it
};

TEST(Tray, RegisteredAndReadAfterEachSignal) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  std::optional<TrayWatcher> watcher(bus);
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running running(NOTIFY.path, options);
  std::string expected = REGISTERED + item("veltrac-battery-missing", "Active", NOTHING_YET);
  EXPECT_TRUE(watcher->logs(expected)) << watcher->log();

  const std::string unplugged = "charging not reported yet" + UNKNOWN_MIC;
  const std::vector<TrayStep> steps = {
      {battery_report(853),
       new_icon("veltrac-battery-90", "Active", "Battery 85.3 %, " + unplugged)},
      // The nearest multiple of 10, halves up.
      {battery_report(849),
       new_icon("veltrac-battery-80", "Active", "Battery 84.9 %, " + unplugged)},
      {battery_report(850),
       new_icon("veltrac-battery-90", "Active", "Battery 85.0 %, " + unplugged)},
      // The same icon: a new tooltip alone.
      {battery_report(855),
       new_tooltip("veltrac-battery-90", "Active", "Battery 85.5 %, " + unplugged)},
      {CHARGING_ON,
       new_icon("veltrac-battery-90-charging", "Active", "Battery 85.5 %, charging" + UNKNOWN_MIC)},
      // Rounds to 100, still charging: full only at 100.0 %.
      {battery_report(950), new_icon("veltrac-battery-100-charging", "Active",
                                     "Battery 95.0 %, charging" + UNKNOWN_MIC)},
      {battery_report(40),
       new_icon("veltrac-battery-0-charging", "Active", "Battery 4.0 %, charging" + UNKNOWN_MIC)},
      {CHARGING_OFF, new_icon("veltrac-battery-0", "NeedsAttention",
                              "Battery 4.0 %, not charging" + UNKNOWN_MIC) +
                         new_status("veltrac-battery-0", "NeedsAttention",
                                    "Battery 4.0 %, not charging" + UNKNOWN_MIC)},
      // Attention up to 5.0 % and not above.
      {battery_report(51),
       new_icon("veltrac-battery-10", "Active", "Battery 5.1 %, not charging" + UNKNOWN_MIC) +
           new_status("veltrac-battery-10", "Active", "Battery 5.1 %, not charging" + UNKNOWN_MIC)},
      {battery_report(50), new_tooltip("veltrac-battery-10", "NeedsAttention",
                                       "Battery 5.0 %, not charging" + UNKNOWN_MIC) +
                               new_status("veltrac-battery-10", "NeedsAttention",
                                          "Battery 5.0 %, not charging" + UNKNOWN_MIC)},
      {MIC_ON, new_tooltip("veltrac-battery-10", "NeedsAttention",
                           "Battery 5.0 %, not charging — microphone on")},
      {UNSUPPORTED_REPORT, ""},
      {CHARGING_ON, new_icon("veltrac-battery-10-charging", "Active",
                             "Battery 5.0 %, charging — microphone on") +
                        new_status("veltrac-battery-10-charging", "Active",
                                   "Battery 5.0 %, charging — microphone on")},
      {battery_report(1000),
       new_icon("veltrac-battery-charged", "Active", "Battery 100.0 %, charging — microphone on")},
  };
  for (const TrayStep& step : steps) {
    SCOPED_TRACE(step.report);
    headset.fifo.send(step.report);
    expected += step.logged;
    EXPECT_TRUE(watcher->logs(expected)) << watcher->log();
  }

  // The panel restarts: its new watcher gets the item again.
  watcher.reset();
  EXPECT_TRUE(eventually([&] { return !bus.has_owner(WATCHER); }));
  watcher.emplace(bus);
  EXPECT_TRUE(watcher->logs(REGISTERED + item("veltrac-battery-charged", "Active",
                                              "Battery 100.0 %, charging — microphone on")))
      << watcher->log();
  headset.fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(), running.out(), "", "exit 0");
}

// The unique name of the name's owner, from the bus.
std::string owner_of(const SessionBus& bus, const std::string& name) {
  Options options;
  options.args = {"--bus=" + bus.address(),
                  "--print-reply=literal",
                  "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetNameOwner",
                  "string:" + name};
  options.wrapped = false;
  const std::string out = test_support::run(DBUS_SEND, options).out;
  const auto start = out.find(':');
  return start == std::string::npos ? out
                                    : out.substr(start, out.find_first_of(" \n", start) - start);
}

// Another program holds the name: the companion waits for it, through a
// bus that goes and comes back, with no item meanwhile; once the name is
// freed, the state service and the tray item come at once, with the state
// of the reports before.
TEST(Tray, NameWaitedForThroughAReconnect) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  std::optional<NotificationService> holder(std::in_place, bus,
                                            std::vector<std::string>{"--own", STATE_NAME});
  std::optional<TrayWatcher> watcher(std::in_place, bus);
  FifoHeadset headset;
  Options options = headset.on(bus);
  Running running(NOTIFY.path, options);
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  headset.fifo.send(battery_report(423));
  EXPECT_EQ(read_text(running, battery_lines("42.3")), battery_lines("42.3"));
  const auto queued = [&] { return bus.queued_owners(STATE_NAME).size() == 2; };
  EXPECT_TRUE(eventually(queued));

  // The companion held while the bus comes back, so that the other
  // program has the name first, as it had before.
  running.send_signal(SIGSTOP);
  bus.restart();
  holder.emplace(bus, std::vector<std::string>{"--own", STATE_NAME});
  watcher.emplace(bus);
  running.send_signal(SIGCONT);
  EXPECT_TRUE(eventually(queued)) << "the companion did not come back to the bus";
  headset.fifo.send(battery_report(386));
  EXPECT_EQ(read_text(running, battery_lines("38.6")), battery_lines("38.6"));
  EXPECT_EQ(watcher->log(), "");

  holder.reset();
  const std::string tooltip =
      "Battery 38.6 %, charging not reported yet — microphone not reported yet";
  EXPECT_TRUE(watcher->logs(REGISTERED + item("veltrac-battery-40", "Active", tooltip)))
      << watcher->log();
  EXPECT_EQ(busctl(bus, {"get-property", STATE_NAME, "/io/github/veltrac/Veltrac",
                         "io.github.veltrac.Veltrac.Headset1", "Connected", "Battery"})
                .out,
            "b true\nd 38.6\n");
  holder.emplace(bus);  // for the unplug's notification
  headset.fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(), running.out(), TAKEN, "exit 0");
}

// Without a watcher the item is there for a host that asks, and nothing is
// said; with "tray = no" there is no item, and a watcher hears nothing.
TEST(Tray, NoWatcherAndSwitchedOff) {
  SKIP_WITHOUT_BUS_TOOLS();
  for (const bool switched_off : {false, true}) {
    SCOPED_TRACE(switched_off ? "tray = no" : "no watcher");
    SessionBus bus;
    NotificationService service(bus);
    std::optional<TrayWatcher> watcher;
    if (switched_off) watcher.emplace(bus);
    TempDir config;
    std::filesystem::create_directories(config.file("veltrac"));
    test_support::write_file(config.file("veltrac/notify.conf"), switched_off ? "tray = no\n" : "");
    FifoHeadset headset;
    Options options = headset.on(bus);
    options.env.emplace_back("XDG_CONFIG_HOME", config.path());
    Running running(NOTIFY.path, options);
    EXPECT_EQ(read_text(running, OPENED), OPENED);
    ASSERT_TRUE(eventually([&] { return bus.has_owner("io.github.veltrac.Veltrac"); }));
    // Once the state service answers, the companion knows the name is its
    // own, and the item is there or not by then.
    EXPECT_EQ(
        busctl(bus, {"get-property", "io.github.veltrac.Veltrac", "/io/github/veltrac/Veltrac",
                     "io.github.veltrac.Veltrac.Headset1", "Connected"})
            .out,
        "b true\n");
    const auto properties =
        busctl(bus, {"get-property", owner_of(bus, "io.github.veltrac.Veltrac"),
                     "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Category", "Id", "Title",
                     "Status", "IconName", "AttentionIconName", "IconAccessibleDesc",
                     "AttentionAccessibleDesc", "IconThemePath", "ItemIsMenu", "Menu"});
    if (switched_off) {
      EXPECT_NE(properties.status(), "exit 0");
      EXPECT_EQ(watcher->log(), "");
    } else {
      EXPECT_EQ(properties.out,
                "s \"Hardware\"\ns \"Veltrac\"\ns \"Headset\"\ns \"Active\"\n"
                "s \"veltrac-battery-missing\"\ns \"veltrac-battery-missing\"\n"
                "s \"Headset battery level not known yet\"\n"
                "s \"Headset battery level not known yet\"\n"
                // Nothing is installed beside the built program.
                "s \"\"\nb false\n"
                "o \"/NO_DBUSMENU\"\n");
    }
    headset.fifo.send(UNPLUG);
    EXPECT_RUN(running.wait(), OPENED + std::string(IO_ERROR_LINE), "", "exit 0");
  }
}

// The companion as installed under a prefix that no host's XDG_DATA_DIRS
// names: its IconThemePath is the icons installed with it, in which a
// host that looks there and keeps to Breeze finds the item's icon.
TEST(Tray, InstalledIconsAreInTheIconThemePath) {
  SKIP_WITHOUT_BUS_TOOLS();
  if (!std::filesystem::exists("/usr/share/icons/breeze/index.theme"))
    GTEST_SKIP() << "skipped, this machine lacks the icon theme breeze";
  TempDir stage;
  for (const char* component : {"programs", "icons"}) {
    Options install;
    install.args = {"--install",    VELTRAC_BUILD_DIR, "--prefix",
                    "/opt/veltrac", "--component",     component};
    install.env = {{"DESTDIR", stage.path()}};
    install.wrapped = false;
    const auto installed = test_support::run(CMAKE_COMMAND, install);
    ASSERT_EQ(installed.status(), "exit 0") << installed.err;
  }
  SessionBus bus;
  NotificationService service(bus);
  FifoHeadset headset;
  Running running(stage.file("opt/veltrac/bin/Veltrac-notify"), headset.on(bus));
  EXPECT_EQ(read_text(running, OPENED), OPENED);
  ASSERT_TRUE(eventually([&] { return bus.has_owner("io.github.veltrac.Veltrac"); }));
  EXPECT_EQ(busctl(bus, {"get-property", "io.github.veltrac.Veltrac", "/io/github/veltrac/Veltrac",
                         "io.github.veltrac.Veltrac.Headset1", "Connected"})
                .out,
            "b true\n");
  const std::string icons = stage.file("opt/veltrac/share/icons");
  const auto properties = busctl(
      bus, {"get-property", owner_of(bus, "io.github.veltrac.Veltrac"), "/StatusNotifierItem",
            "org.kde.StatusNotifierItem", "IconThemePath", "IconName"});
  EXPECT_EQ(properties.out, "s \"" + icons + "\"\ns \"veltrac-battery-missing\"\n");
  const auto found =
      test_support::find_icon({icons, "/usr/share/icons"}, "breeze", "veltrac-battery-missing");
  EXPECT_EQ(found,
            std::filesystem::path(icons + "/hicolor/scalable/status/veltrac-battery-missing.svg"));
  headset.fifo.send(UNPLUG);
  EXPECT_RUN(running.wait(), OPENED + std::string(IO_ERROR_LINE), "", "exit 0");
}

}  // namespace
}  // namespace e2e
