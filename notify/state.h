// The headset's state on the session bus: while it runs, the companion owns
// the name io.github.veltrac.Veltrac and exports the object
// /io/github/veltrac/Veltrac with the read-only properties of the interface
// io.github.veltrac.Veltrac.Headset1, each announced with PropertiesChanged
// when it changes. The connection is the companion's one (Bus).
//
// A name another program owns is waited for: the bus queues this companion,
// which takes the name, its object and the tray, when the other lets it go.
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
  // then waits in the bus's queue for it, and shows its state nowhere
  // meanwhile.
  StateService(Bus& bus, std::function<void()> taken);
  StateService(const StateService&) = delete;
  StateService& operator=(const StateService&) = delete;
  ~StateService();

  // The state now, which the properties give at once; the change is
  // announced by announce().
  void update(const HeadsetState& state);
  const HeadsetState& state() const { return state_; }
  // Sends one PropertiesChanged for the properties that differ from the
  // last announced, unless messages still wait to be written to the bus:
  // then the change waits, and a newer state replaces it, so a peer that
  // does not read holds back at most one signal.
  void announce();
  // The same, even behind messages still waiting: for a call that must
  // follow the state it comes from (a notification).
  void announce_now();
  // The name is this companion's.
  bool owner() const { return owner_; }
  // The answer to the request for the name is still awaited.
  bool asking() const { return static_cast<bool>(request_); }

  void opened(sd_bus* bus) override;
  void closed(std::string_view why) override;
  bool wants_connection() const override { return true; }

  // sd-bus's getter of the properties.
  static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                      sd_bus_message* reply, void* self, sd_bus_error* error);

 private:
  static int on_request_name(sd_bus_message* reply, void* self, sd_bus_error*);
  static int on_name(sd_bus_message* message, void* self, sd_bus_error*);
  void own();

  Bus& bus_;
  std::function<void()> taken_hook_;
  HeadsetState state_;
  HeadsetState announced_;  // what the last PropertiesChanged (or the export) gave
  BusSlot request_;         // RequestName waiting for its answer
  BusSlot acquired_;        // the match of NameAcquired for the name
  BusSlot lost_;            // and of NameLost
  BusSlot object_;          // the exported object, while the name is owned
  bool owner_ = false;
  bool told_ = false;  // the name was found taken, and said
};

}  // namespace Veltrac::notify
