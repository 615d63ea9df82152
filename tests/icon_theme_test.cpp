// Every icon the companion shows, looked up in the installed tree (the
// build's staged install, ICON_STAGE, before the system's icons) as a host
// that keeps to one theme does, in each theme the desktops use: Adwaita
// (GNOME, XFCE), Breeze and Breeze Dark (KDE, LXQt) and hicolor alone (a
// host with no theme). One table of icons by theme; the notifications'
// icons, and the desktop entry's, are the desktops' own names, which a
// theme-less host need not have.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "icon_theme.h"
#include "policy.h"
#include "tray_look.h"

namespace {

namespace fs = std::filesystem;
using Veltrac::companion::HeadsetState;

const std::vector<fs::path> BASE_DIRS = {ICON_STAGE, "/usr/share/icons"};
const std::vector<std::string> THEMES = {"Adwaita", "breeze", "breeze-dark", "hicolor"};
const std::vector<std::string> NOTIFICATION_THEMES = {"Adwaita", "breeze", "breeze-dark"};

struct IconCase {
  std::string what;
  std::string icon;
};

HeadsetState battery(std::optional<std::uint32_t> tenths, bool charging) {
  HeadsetState state;
  state.connected = true;
  state.battery_tenths = tenths;
  state.charging = charging;
  return state;
}

// The tray's icon in each state it shows: no level yet, each level of 10
// on and off the charger, full on it.
std::vector<IconCase> tray_icons() {
  std::vector<IconCase> cases;
  const auto add = [&](const std::string& what, const HeadsetState& state) {
    cases.push_back({"tray, " + what, Veltrac::notify::tray_look(state).icon});
  };
  add("no level yet", battery(std::nullopt, false));
  for (std::uint32_t level = 0; level <= 100; level += 10) {
    add(std::to_string(level) + " %", battery(level * 10, false));
    // 100 % on the charger is full, which 99.0 % rounds to but is not.
    add(std::to_string(level) + " % charging", battery(level == 100 ? 990 : level * 10, true));
  }
  add("full on the charger", battery(1000, true));
  return cases;
}

// The icon of every notification the companion sends, from the policy
// itself over lines that give each one, and the desktop entry's.
std::vector<IconCase> notification_icons() {
  std::vector<IconCase> cases;
  const auto add = [&](const std::optional<Veltrac::notify::Notification>& n) {
    if (n) cases.push_back({"notification " + n->summary, n->icon});
  };
  const auto event = [&](Veltrac::notify::Policy& policy, const std::string& kind,
                         const std::string& value) {
    policy.output_line("Received " + kind + " change event");
    add(policy.output_line(value));
  };
  Veltrac::notify::Policy session;
  session.output_line("Reading from device");
  event(session, "battery", "Battery Percentage: 19.5%");
  event(session, "battery", "Battery Percentage: 4.5%");
  event(session, "charging state", "Charging: true");
  event(session, "charging state", "Charging: false");
  event(session, "mic state", "Micro actif: true");
  event(session, "mic state", "Micro actif: false");
  session.output_line("Error reading from device: hidapi error: Input/output error");
  add(session.exited(0));
  Veltrac::notify::Policy refused;
  refused.error_line("Error: InitializationError");
  add(refused.exited(1));
  EXPECT_EQ(cases.size(), 8u) << "a notification of the session is missing";
  cases.push_back({"the desktop entry", "audio-headset"});
  return cases;
}

std::vector<std::string> missing_themes() {
  std::vector<std::string> missing;
  for (const std::string& theme : THEMES)
    if (!fs::exists("/usr/share/icons/" + theme + "/index.theme")) missing.push_back(theme);
  return missing;
}

TEST(IconThemes, EachIconIsFoundInEachTheme) {
  if (const auto missing = missing_themes(); !missing.empty())
    GTEST_SKIP() << "skipped, this machine lacks the icon theme " << missing.front();
  ASSERT_TRUE(fs::is_directory(ICON_STAGE)) << "no staged install at " << ICON_STAGE;
  std::vector<IconCase> cases = tray_icons();
  for (const IconCase& icon : cases)
    for (const std::string& theme : THEMES)
      EXPECT_TRUE(test_support::find_icon(BASE_DIRS, theme, icon.icon))
          << icon.what << ": " << icon.icon << " is not found in " << theme;
  for (const IconCase& icon : notification_icons())
    for (const std::string& theme : NOTIFICATION_THEMES)
      EXPECT_TRUE(test_support::find_icon(BASE_DIRS, theme, icon.icon))
          << icon.what << ": " << icon.icon << " is not found in " << theme;
}

// The lookup itself, on the system's themes and on a small theme of the
// test's own that inherits Breeze: a name only Adwaita has is not found in
// Breeze (the host does not fall back to Adwaita, nor cut the name down to
// "battery"), a theme's icons are those in the directories it lists, the
// themes it inherits are looked in, and hicolor last, as it is for a theme
// that is not there.
TEST(IconThemes, LookupKeepsToTheTheme) {
  if (const auto missing = missing_themes(); !missing.empty())
    GTEST_SKIP() << "skipped, this machine lacks the icon theme " << missing.front();
  const fs::path own = fs::path(::testing::TempDir()) / "icon-theme-test";
  fs::remove_all(own);
  fs::create_directories(own / "child/status");
  fs::create_directories(own / "child/unlisted");
  std::ofstream(own / "child/index.theme")
      << "[Icon Theme]\nName=Child\nInherits=breeze\nDirectories=status\n\n[status]\nSize=16\n";
  std::ofstream(own / "child/status/listed.svg") << "<svg/>";
  std::ofstream(own / "child/unlisted/unlisted.svg") << "<svg/>";
  std::vector<fs::path> base_dirs = BASE_DIRS;
  base_dirs.insert(base_dirs.begin(), own);

  struct Lookup {
    std::string theme, icon;
    bool found;
  };
  const std::vector<Lookup> lookups = {
      {"Adwaita", "battery-level-90-symbolic", true},
      {"breeze", "battery-level-90-symbolic", false},
      {"hicolor", "battery-level-90-symbolic", false},
      {"breeze", "battery-090", true},
      {"Adwaita", "battery-090", false},
      {"Adwaita", "veltrac-battery-90", true},
      {"no-such-theme", "veltrac-battery-90", true},
      {"child", "listed", true},
      {"child", "unlisted", false},
      {"child", "battery-090", true},
      {"child", "battery-level-90-symbolic", false},
      {"child", "veltrac-battery-90", true},
  };
  for (const Lookup& lookup : lookups)
    EXPECT_EQ(test_support::find_icon(base_dirs, lookup.theme, lookup.icon).has_value(),
              lookup.found)
        << lookup.icon << " in " << lookup.theme;
  fs::remove_all(own);
}

// A host reads the icon's description again only when the icon changes:
// each icon has one description, and no two icons share one, at every
// level in tenths, on and off the charger.
TEST(TrayLook, EachIconHasADescriptionOfItsOwn) {
  std::map<std::string, std::string> description_of;
  std::map<std::string, std::string> icon_of;
  std::vector<HeadsetState> states = {battery(std::nullopt, false), battery(std::nullopt, true)};
  for (std::uint32_t tenths = 0; tenths <= 1000; ++tenths)
    for (const bool charging : {false, true}) states.push_back(battery(tenths, charging));
  for (const HeadsetState& state : states) {
    const auto look = Veltrac::notify::tray_look(state);
    ASSERT_FALSE(look.icon_description.empty()) << look.icon;
    EXPECT_EQ(description_of.emplace(look.icon, look.icon_description).first->second,
              look.icon_description);
    EXPECT_EQ(icon_of.emplace(look.icon_description, look.icon).first->second, look.icon);
  }
  EXPECT_EQ(description_of["veltrac-battery-80"], "Headset battery about 80 %");
  EXPECT_EQ(description_of["veltrac-battery-80-charging"], "Headset battery about 80 %, charging");
  EXPECT_EQ(description_of["veltrac-battery-charged"], "Headset battery full, on the charger");
}

}  // namespace
