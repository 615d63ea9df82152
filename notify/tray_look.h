// What the tray item shows of the headset's state: its icon, its status and
// its tooltip's body. Nothing here touches the bus.
#pragma once

#include <string>

#include "headset.h"

namespace Veltrac::notify {

struct TrayLook {
  std::string icon;  // one of the tray's own icons (tools/icons.sh)
  // What the icon shows, for screen readers: it changes only with the icon.
  std::string icon_description;
  std::string status;   // "Active" or "NeedsAttention"
  std::string tooltip;  // the tooltip's body

  bool operator==(const TrayLook&) const = default;
};
TrayLook tray_look(const companion::HeadsetState& state);

}  // namespace Veltrac::notify
