// The companion's settings: veltrac/notify.conf in $XDG_CONFIG_HOME (by
// default ~/.config), or else in the first of $XDG_CONFIG_DIRS (by default
// /etc/xdg) that has it; plain "key = value" lines with "#" comments, read
// once at start.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrac::notify {

struct Settings {
  // The battery levels, in tenths of a percent and falling, that give a
  // notification when the level falls to them; the last one is critical.
  std::vector<std::uint32_t> battery_thresholds{200, 100, 50};
  bool charging = true;    // notify the charger plugged in or out
  bool microphone = true;  // notify the microphone turned on or muted
  bool tray = true;        // the item in the panel

  bool operator==(const Settings&) const = default;
};

// The settings a file's text gives, each key that is unknown or has a bad
// value with a warning line (without its newline) naming the file, the line
// and the key; such a key keeps its default, or the good value an earlier
// line gave it. A UTF-8 byte order mark may start the text. The file's
// name and the line's words are shown escaped, the words cut after 80
// bytes; past the first five warnings, one last line counts the rest.
struct ParsedSettings {
  Settings settings;
  std::vector<std::string> warnings;
};
ParsedSettings parse_settings(std::string_view text, std::string_view file);

// The settings file's path: the first of its places that has it; nothing
// when none has.
std::string settings_path();

// Reads the settings file: no file gives the defaults without a warning;
// one that is not a regular file (a FIFO, a device), cannot be read or is
// larger than 64 KiB gives the defaults with one warning, its text unread.
ParsedSettings load_settings(const std::string& path);

}  // namespace Veltrac::notify
