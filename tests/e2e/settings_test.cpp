// The companion's settings file through the tests' notification service:
// thresholds and switches change the calls, and each warning names the
// file, the line and the key; a missing file says nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "session_bus.h"

namespace e2e {
namespace {

// A configuration directory with the companion's settings file in it.
class ConfigHome {
 public:
  explicit ConfigHome(const std::string& text) {
    std::filesystem::create_directories(dir_.file("veltrac"));
    test_support::write_file(file(), text);
  }
  std::string path() const { return dir_.path(); }
  std::string file() const { return dir_.file("veltrac/notify.conf"); }

 private:
  TempDir dir_;
};

// Where the settings file is found: the user's directory before the
// system's, $HOME/.config without XDG_CONFIG_HOME, a relative
// XDG_CONFIG_HOME or entry of XDG_CONFIG_DIRS ignored (each names a decoy
// file that would change the calls), and the first system directory that
// has one. The session with the file's settings: the calls it gives, and
// nothing on stderr.
TEST(NotifySettings, ThresholdsAndSwitches) {
  SKIP_WITHOUT_BUS_TOOLS();
  enum class Place { ConfigHome, Home, EmptyConfigHome, RelativeConfigHome, SystemDir };
  struct Case {
    const char* name;
    std::string text;
    Place place;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> quiet = {"GetCapabilities", DISCONNECTED};
  const Case cases[] = {
      {"two thresholds, crossed at once by the first level: the lower one is critical; the "
       "user's file before the system's",
       "battery-thresholds = 50 30\ncharging = no\nmicrophone = no\n",
       Place::ConfigHome,
       {"GetCapabilities", notify(0, "battery-caution", "Headset battery low", "25.0%", 2),
        // The charger closes the warning, though its own notification is off.
        close_notification(1), DISCONNECTED}},
      {"everything but the end switched off, in the home directory's .config",
       "battery-thresholds = 1 # below every level of the session\ncharging = no\n"
       "microphone = no\n",
       Place::Home, quiet},
      {"an empty XDG_CONFIG_HOME is the home directory's .config, not the root's",
       "battery-thresholds = 1\ncharging = no\nmicrophone = no\n", Place::EmptyConfigHome, quiet},
      {"a relative XDG_CONFIG_HOME is ignored for the home directory's .config",
       "battery-thresholds = 1\ncharging = no\nmicrophone = no\n", Place::RelativeConfigHome,
       quiet},
      {"in the first system directory that has the file, relative entries skipped",
       "battery-thresholds = 1\ncharging = no\nmicrophone = no\n", Place::SystemDir, quiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBus bus;
    NotificationService service(bus);
    TempDir home;
    std::filesystem::create_directories(home.file(".config"));
    ConfigHome config(c.text);
    std::filesystem::rename(config.path() + "/veltrac", home.file(".config/veltrac"));
    const ConfigHome decoy("battery-thresholds = 90\n");
    const std::string relative_decoy =
        std::filesystem::relative(decoy.path(), std::filesystem::current_path());
    const TempDir empty;
    Options options;
    options.env = {bus.env()};
    switch (c.place) {
      case Place::ConfigHome:
        options.env.emplace_back("XDG_CONFIG_HOME", home.file(".config"));
        options.env.emplace_back("XDG_CONFIG_DIRS", decoy.path());
        break;
      case Place::Home:
        options.env.emplace_back("HOME", home.path());
        options.unset_env = {"XDG_CONFIG_HOME"};
        break;
      case Place::EmptyConfigHome:
        options.env.emplace_back("HOME", home.path());
        options.env.emplace_back("XDG_CONFIG_HOME", "");
        break;
      case Place::RelativeConfigHome:
        options.env.emplace_back("HOME", home.path());
        options.env.emplace_back("XDG_CONFIG_HOME", relative_decoy);
        break;
      case Place::SystemDir:
        options.env.emplace_back("XDG_CONFIG_HOME", empty.path());
        options.env.emplace_back("XDG_CONFIG_DIRS", relative_decoy + ":" + empty.path() + ":" +
                                                        home.file(".config") + ":" + decoy.path());
        break;
    }
    const Outcome alone = run_scenario(MONITOR, SESSION);
    const Outcome companion = run_scenario(NOTIFY, SESSION, options);
    EXPECT_RUN(companion.result, alone.result.out, "", "exit 0");
    EXPECT_EQ(service.calls(), c.calls);
  }
}

// Each warning, once, before anything else; the key keeps its default, so
// a battery at 19.5 % gives the default's notification.
TEST(NotifySettings, Warnings) {
  SKIP_WITHOUT_BUS_TOOLS();
  struct Case {
    const char* name;
    std::string text;
    std::string warnings;  // FILE stands for the file's path
  };
  const Case cases[] = {
      {"no settings file", "", ""},
      {"an unknown key", "# settings\nvolume = 11\n",
       "FILE:2: unknown key 'volume'; it is ignored\n"},
      {"a level with a point and no tenth", "battery-thresholds = 20.\n",
       "FILE:1: bad value '20.' for battery-thresholds (levels in percent from 0 to 100, such as "
       "20 10 5); its default is kept\n"},
      {"bad values", "charging = sometimes\nbattery-thresholds = 20 10 0.05\n",
       "FILE:1: bad value 'sometimes' for charging (yes or no); its default is kept\n"
       "FILE:2: bad value '20 10 0.05' for battery-thresholds (levels in percent from 0 to 100, "
       "such as 20 10 5); its default is kept\n"},
      {"not a key = value line", "\n\nmicrophone no\n",
       "FILE:3: 'microphone no' is not a 'key = value' line; it is ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionBus bus;
    NotificationService service(bus);
    ConfigHome config(c.text);
    if (c.text.empty()) std::filesystem::remove(config.file());
    Options options;
    options.env = {bus.env(), {"XDG_CONFIG_HOME", config.path()}};
    std::string expected;
    for (std::size_t at = 0; at < c.warnings.size();) {
      const auto end = c.warnings.find('\n', at) + 1;
      std::string line = c.warnings.substr(at, end - at);
      expected += "Veltrac-notify: " + config.file() + line.substr(4);
      at = end;
    }
    const std::string scenario = battery_report(195) + "\n" + UNPLUG + "\n";
    const Outcome alone = run_scenario(MONITOR, scenario);
    const Outcome companion = run_scenario(NOTIFY, scenario, options);
    EXPECT_RUN(companion.result, alone.result.out, expected, "exit 0");
    EXPECT_EQ(service.calls(),
              (std::vector<std::string>{"GetCapabilities",
                                        notify(0, "battery-low", "Headset battery low", "19.5%", 1),
                                        close_notification(1), DISCONNECTED}));
  }
}

}  // namespace
}  // namespace e2e
