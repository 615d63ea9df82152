// The headset in the desktop's panel: a StatusNotifierItem with the org.kde.*
// names that real hosts use, at /StatusNotifierItem on the companion's
// connection, registered with org.kde.StatusNotifierWatcher when one is
// there and again whenever that name gets a new owner (a panel restart).
#pragma once

#include <string>

#include "bus.h"
#include "policy.h"
#include "tray_look.h"

namespace Veltrac::notify {

inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

class TrayItem : public Bus::User {
 public:
  explicit TrayItem(Bus& bus);
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;
  ~TrayItem();

  // Shown while `shown` holds (the companion owns its bus name), hidden
  // when it stops.
  void show(bool shown);
  // The state now, which the properties give at once; the change is
  // announced by announce().
  void update(const HeadsetState& state);
  // NewIcon, NewToolTip and NewStatus, each once, for what differs from the
  // look last announced, unless messages still wait to be written to the
  // bus: then the change waits, and a newer look replaces it.
  void announce();

  void opened(sd_bus* bus) override;
  void closed(std::string_view why) override;
  bool wants_connection() const override { return false; }

  // sd-bus's getter of the properties, and the methods a host calls.
  static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* self, sd_bus_error* error);
  static int accept(sd_bus_message* call, void* self, sd_bus_error* error);

 private:
  static int on_watcher(sd_bus_message* message, void* self, sd_bus_error*);
  void export_item();
  void register_item();

  Bus& bus_;
  TrayLook look_;
  TrayLook announced_;                 // what the last signals (or the export) gave
  const std::string icon_theme_path_;  // where the icons are installed, or empty
  BusSlot object_;                     // the exported item
  BusSlot watcher_match_;              // NameOwnerChanged of the watcher's name
};

}  // namespace Veltrac::notify
