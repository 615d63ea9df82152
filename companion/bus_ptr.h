// sd-bus's objects, each released with its one owner.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace Veltrac::companion {

// A call, a match or an object, released with its owner.
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusSlot = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

}  // namespace Veltrac::companion
