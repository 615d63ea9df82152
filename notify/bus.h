// Desktop notifications through the freedesktop Notifications service on the
// session bus (sd-bus).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "policy.h"

namespace Veltrac::notify {

class Notifier {
 public:
  // Sends one notification in place of the one with the id replaces_id
  // (0: a new one); the id the service gave it, or why it could not be sent.
  // The bus is connected on first use, and again after a failure, so a bus
  // or a service that appears later is found.
  std::expected<std::uint32_t, std::string> send(const Notification& notification,
                                                 std::uint32_t replaces_id);

 private:
  struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  std::unique_ptr<sd_bus, BusClose> bus_;
};

}  // namespace Veltrac::notify
