#include "tray.h"

#include <unistd.h>

#include <string_view>

#include "process.h"

namespace Veltrac::notify {
namespace {

const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", TrayItem::property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", TrayItem::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", TrayItem::accept, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", TrayItem::accept, 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// The icons installed with the program: PREFIX/share/icons beside
// PREFIX/bin/Veltrac-notify, when the tray's icons are there, else empty
// (as in the build tree). Hosts look there too, so that an install whose
// prefix is not in their XDG_DATA_DIRS (/opt/...) still shows its icons.
std::string installed_icons() {
  const std::string bindir = VELTRAC_INSTALL_BINDIR;
  const auto path = companion::own_path();
  if (!path || bindir.empty() || bindir.front() == '/') return {};
  const std::string directory = path->substr(0, path->rfind('/'));
  if (!directory.ends_with("/" + bindir)) return {};
  const std::string icons = directory.substr(0, directory.size() - bindir.size()) +
                            VELTRAC_INSTALL_DATAROOTDIR + "/icons";
  const std::string icon = icons + "/hicolor/scalable/status/veltrac-battery-missing.svg";
  return ::access(icon.c_str(), R_OK) == 0 ? icons : std::string();
}

}  // namespace

TrayItem::TrayItem(Bus& bus)
    : bus_(bus), look_(tray_look({})), icon_theme_path_(installed_icons()) {
  bus_.add(*this);
}

TrayItem::~TrayItem() {
  bus_.remove(*this);
  closed({});
}

void TrayItem::show(bool shown) {
  if (shown == static_cast<bool>(object_)) return;
  if (!shown) return closed({});
  export_item();
}

void TrayItem::update(const HeadsetState& state) { look_ = tray_look(state); }

void TrayItem::announce() {
  sd_bus* bus = bus_.get();
  if (!object_ || look_ == announced_ || !nothing_queued(bus)) return;
  const TrayLook before = std::exchange(announced_, look_);
  if (look_.icon != before.icon) {
    sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", "");
    sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewAttentionIcon", "");
  }
  if (look_.tooltip != before.tooltip)
    sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", "");
  if (look_.status != before.status)
    sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewStatus", "s", look_.status.c_str());
}

void TrayItem::opened(sd_bus*) {}

void TrayItem::closed(std::string_view) {
  watcher_match_.reset();
  object_.reset();
}

void TrayItem::export_item() {
  sd_bus* bus = bus_.get();
  if (!bus) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus, &slot, ITEM_PATH, ITEM_INTERFACE, ITEM_VTABLE, this) < 0)
    return;
  object_.reset(slot);
  // A host reads the item when it is registered; no change is owed to it.
  announced_ = look_;
  const std::string rule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      WATCHER_NAME + "'";
  if (sd_bus_add_match_async(bus, &slot, rule.c_str(), on_watcher, nullptr, this) >= 0)
    watcher_match_.reset(slot);
  register_item();
}

void TrayItem::register_item() {
  sd_bus* bus = bus_.get();
  const char* unique = nullptr;
  if (!bus || sd_bus_get_unique_name(bus, &unique) < 0) return;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, WATCHER_NAME, "/StatusNotifierWatcher",
                                         WATCHER_NAME, "RegisterStatusNotifierItem");
  const Message call(raw);
  // No watcher is no error, and none is to be started for the item.
  if (r >= 0) r = sd_bus_message_set_auto_start(call.get(), 0);
  if (r >= 0) r = sd_bus_message_append(call.get(), "s", unique);
  // Without a reply: a watcher that refuses has nothing to tell.
  if (r >= 0) sd_bus_call_async(bus, nullptr, call.get(), nullptr, nullptr, 0);
}

int TrayItem::on_watcher(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<TrayItem*>(self_pointer);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 && *new_owner)
    self.register_item();
  return 0;
}

int TrayItem::property(sd_bus*, const char*, const char*, const char* property,
                       sd_bus_message* reply, void* self_pointer, sd_bus_error*) {
  const TrayItem& self = *static_cast<TrayItem*>(self_pointer);
  const TrayLook& look = self.look_;
  const std::string_view name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "Hardware");
  if (name == "Id") return sd_bus_message_append(reply, "s", "Veltrac");
  if (name == "Title") return sd_bus_message_append(reply, "s", "Headset");
  if (name == "Status") return sd_bus_message_append(reply, "s", look.status.c_str());
  // The attention icon is the level's own: a host showing it in place of
  // the icon (GNOME's AppIndicator extension, while NeedsAttention) keeps
  // the level in sight, where one with none draws a placeholder.
  if (name == "IconName" || name == "AttentionIconName")
    return sd_bus_message_append(reply, "s", look.icon.c_str());
  // Hosts read the descriptions again at NewIcon and NewAttentionIcon
  // (GNOME's extension logs an error at each for an item without them).
  if (name == "IconAccessibleDesc" || name == "AttentionAccessibleDesc")
    return sd_bus_message_append(reply, "s", look.icon_description.c_str());
  if (name == "IconThemePath")
    return sd_bus_message_append(reply, "s", self.icon_theme_path_.c_str());
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  // No menu: the path hosts take for none (the AppIndicator extension
  // drops an item that has no Menu property at all).
  if (name == "Menu") return sd_bus_message_append(reply, "o", "/NO_DBUSMENU");
  // ToolTip: no icon of its own, no pixmaps, the title and the body.
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = sd_bus_message_append(reply, "a(iiay)", 0);
  if (r >= 0) r = sd_bus_message_append(reply, "ss", "Headset", look.tooltip.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int TrayItem::accept(sd_bus_message* call, void*, sd_bus_error*) {
  // Activated: the companion has no window to show.
  return sd_bus_reply_method_return(call, "");
}

}  // namespace Veltrac::notify
