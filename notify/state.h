// The headset's state on the session bus: while it runs, the companion owns
// the name io.github.veltrac.Veltrac and exports the object
// /io/github/veltrac/Veltrac with the read-only properties of the interface
// io.github.veltrac.Veltrac.Headset1, each announced with PropertiesChanged
// when it changes. The connection is the companion's one (Bus).
#pragma once

#include <functional>
#include <string_view>

#include "bus.h"
#include "headset.h"
#include "policy.h"

namespace Veltrac::notify {

using companion::BUS_NAME;
using companion::HEADSET_INTERFACE;
using companion::OBJECT_PATH;

class StateService : public Bus::User {
 public:
  // taken hears, once, that another process owns the name: this companion
  // then shows its state nowhere.
  StateService(Bus& bus, std::function<void()> taken);
  StateService(const StateService&) = delete;
  StateService& operator=(const StateService&) = delete;
  ~StateService();

  // The state now; the properties that differ from the last are announced.
  void update(const HeadsetState& state);
  const HeadsetState& state() const { return state_; }
  // The name is this companion's.
  bool owner() const { return owner_; }

  void opened(sd_bus* bus) override;
  void closed(std::string_view why) override;
  bool wants_connection() const override { return !taken_; }

  // sd-bus's getter of the properties.
  static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* self, sd_bus_error* error);

 private:
  static int on_request_name(sd_bus_message* reply, void* self, sd_bus_error*);

  Bus& bus_;
  std::function<void()> taken_hook_;
  HeadsetState state_;
  BusSlot request_;  // RequestName waiting for its answer
  BusSlot object_;   // the exported object, while the name is owned
  bool owner_ = false;
  bool taken_ = false;
};

}  // namespace Veltrac::notify
