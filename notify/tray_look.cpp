#include "tray_look.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "status_text.h"

namespace Veltrac::notify {
namespace {

// The tray's icons are the project's own, installed into hicolor's
// scalable/status under names no theme has (veltrac-battery-*). Every icon
// theme inherits hicolor, so Adwaita's and Breeze's own lookups, and a
// host that looks only in hicolor, find each of them by its whole name: no
// host has to strip a name or fall back to another theme, as theirs would
// for the names Adwaita alone has (battery-level-N-symbolic), which KDE's
// and LXQt's hosts cut down to a generic battery. They are full colour,
// so that bars which do not recolour symbolic icons (waybar) show them as
// on a light panel. Names, not pixels (IconPixmap): every host looks a name
// up, and the item's IconThemePath (tray.cpp) adds the icons installed with
// the program for a prefix outside the hosts' XDG_DATA_DIRS.
// The icon of a level and the words for what it shows, which change with it.
struct LevelIcon {
  std::string name;
  std::string description;
};
LevelIcon level_icon(std::uint32_t tenths, bool charging) {
  // The nearest multiple of 10, halves up.
  const std::uint32_t level = std::min<std::uint32_t>((tenths + 50) / 100 * 10, 100);
  const std::string name = "veltrac-battery-" + std::to_string(level);
  const std::string about = "Headset battery about " + std::to_string(level) + " %";
  if (!charging) return {name, about};
  // Full on the charger only at 100.0 %: at 95.0 it is still charging.
  if (tenths >= 1000) return {"veltrac-battery-charged", "Headset battery full, on the charger"};
  return {name + "-charging", about + ", charging"};
}

}  // namespace

TrayLook tray_look(const companion::HeadsetState& state) {
  const bool charging = state.charging == true;
  TrayLook look;
  auto icon = state.battery_tenths
                  ? level_icon(*state.battery_tenths, charging)
                  : LevelIcon{"veltrac-battery-missing", "Headset battery level not known yet"};
  look.icon = std::move(icon.name);
  look.icon_description = std::move(icon.description);
  look.status = state.battery_tenths && *state.battery_tenths <= 50 && !charging ? "NeedsAttention"
                                                                                 : "Active";
  look.tooltip = companion::tooltip(state);
  return look;
}

}  // namespace Veltrac::notify
