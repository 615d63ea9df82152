#include "client.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bus_ptr.h"
#include "headset.h"

namespace Veltrac::status {
namespace {

using companion::BUS_NAME;
using companion::HEADSET_INTERFACE;
using companion::OBJECT_PATH;

using companion::Message;
using Slot = companion::BusSlot;

// One property of the interface, read from its variant into the state.
int read_property(sd_bus_message* message, std::string_view name, HeadsetState& state) {
  if (name == "Connected") {
    int connected = 0;
    const int r = sd_bus_message_read(message, "v", "b", &connected);
    state.connected = connected != 0;
    return r;
  }
  if (name == "Battery") {
    double percent = -1;
    const int r = sd_bus_message_read(message, "v", "d", &percent);
    if (percent >= 0)
      state.battery_tenths = static_cast<std::uint32_t>(std::lround(percent * 10));
    else
      state.battery_tenths.reset();
    return r;
  }
  if (name == "Charging" || name == "Microphone") {
    const char* word = nullptr;
    const int r = sd_bus_message_read(message, "v", "s", &word);
    const std::string_view value = word ? word : "";
    std::optional<bool> known;
    if (value == "yes" || value == "active") known = true;
    if (value == "no" || value == "inactive") known = false;
    (name == "Charging" ? state.charging : state.microphone) = known;
    return r;
  }
  if (name == "TimeToEmpty" || name == "TimeToFull") {
    std::int64_t seconds = 0;
    const int r = sd_bus_message_read(message, "v", "x", &seconds);
    auto& shown = name == "TimeToEmpty" ? state.time_to_empty : state.time_to_full;
    if (seconds > 0 && seconds <= UINT32_MAX)
      shown = static_cast<std::uint32_t>(seconds);
    else
      shown.reset();
    return r;
  }
  return sd_bus_message_skip(message, "v");
}

// An a{sv} of the interface's properties into the state.
int read_properties(sd_bus_message* message, HeadsetState& state) {
  int r = sd_bus_message_enter_container(message, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(message, "s", &name);
    if (r >= 0) r = read_property(message, name, state);
    if (r >= 0) r = sd_bus_message_exit_container(message);
  }
  if (r >= 0) r = sd_bus_message_exit_container(message);
  return r;
}

}  // namespace

std::expected<StateClient, std::string> StateClient::open() {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0)
    return std::unexpected(std::string("no session bus: ") + std::strerror(-r));
  return StateClient(bus);
}

HeadsetState StateClient::read() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int r =
      sd_bus_call_method(bus_.get(), BUS_NAME, OBJECT_PATH, "org.freedesktop.DBus.Properties",
                         "GetAll", &error, &raw, "s", HEADSET_INTERFACE);
  sd_bus_error_free(&error);
  const Message reply(raw);
  HeadsetState state;
  if (r < 0 || read_properties(reply.get(), state) < 0) return {};
  return state;
}

std::expected<void, std::string> StateClient::follow(
    const std::function<bool(const HeadsetState&)>& on_state) {
  const std::string owner_rule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      BUS_NAME + "'";
  const std::string changed_rule = std::string("type='signal',path='") + OBJECT_PATH +
                                   "',interface='org.freedesktop.DBus.Properties',"
                                   "member='PropertiesChanged',arg0='" +
                                   HEADSET_INTERFACE + "'";
  sd_bus_slot* raw = nullptr;
  int r = sd_bus_add_match(bus_.get(), &raw, owner_rule.c_str(), on_owner, this);
  const Slot owner_match(raw);
  if (r >= 0) r = sd_bus_add_match(bus_.get(), &raw, changed_rule.c_str(), on_changed, this);
  const Slot changed_match(r >= 0 ? raw : nullptr);
  if (r < 0) return std::unexpected(std::string("cannot watch the bus: ") + std::strerror(-r));

  const char* unique = nullptr;
  sd_bus_creds* creds = nullptr;
  if (sd_bus_get_name_creds(bus_.get(), BUS_NAME, SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
      sd_bus_creds_get_unique_name(creds, &unique) >= 0)
    owner_ = unique;
  sd_bus_creds_unref(creds);
  state_ = owner_.empty() ? HeadsetState{} : read();
  if (!on_state(state_)) return {};
  for (;;) {
    const HeadsetState before = state_;
    r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return std::unexpected(std::string("the session bus: ") + std::strerror(-r));
    if (refresh_) {
      refresh_ = false;
      state_ = read();
    }
    if (state_ != before && !on_state(state_)) return {};
    if (r > 0) continue;
    r = sd_bus_wait(bus_.get(), UINT64_MAX);
    if (r < 0 && r != -EINTR)
      return std::unexpected(std::string("the session bus: ") + std::strerror(-r));
  }
}

int StateClient::on_owner(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateClient*>(self_pointer);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  self.owner_ = new_owner;
  self.refresh_ = !self.owner_.empty();
  if (self.owner_.empty()) self.state_ = {};
  return 0;
}

int StateClient::on_changed(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateClient*>(self_pointer);
  const char* sender = sd_bus_message_get_sender(message);
  if (self.owner_.empty() || !sender || self.owner_ != sender) return 0;
  if (sd_bus_message_skip(message, "s") < 0) return 0;
  HeadsetState state = self.state_;
  if (read_properties(message, state) >= 0) self.state_ = state;
  return 0;
}

}  // namespace Veltrac::status
