// A client of the companion's state service on the session bus (sd-bus):
// the headset's state now, or as it changes, following the bus name as
// companions come and go.
#pragma once

#include <systemd/sd-bus.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "headset.h"

namespace Veltrac::status {

using companion::HeadsetState;

class StateClient {
 public:
  // The user's session bus; the reason when there is none.
  static std::expected<StateClient, std::string> open();

  // The state now: nothing connected when no companion owns the name.
  HeadsetState read();
  // Calls on_state with the state now and again after each change, until it
  // returns false or the connection fails: then the reason.
  std::expected<void, std::string> follow(const std::function<bool(const HeadsetState&)>& on_state);

 private:
  struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  explicit StateClient(sd_bus* bus) : bus_(bus) {}

  static int on_owner(sd_bus_message* message, void* self, sd_bus_error*);
  static int on_changed(sd_bus_message* message, void* self, sd_bus_error*);

  std::unique_ptr<sd_bus, BusUnref> bus_;
  std::string owner_;     // the unique name of the companion that owns the name
  bool refresh_ = false;  // a new owner: its properties are to be read
  HeadsetState state_;
};

}  // namespace Veltrac::status
