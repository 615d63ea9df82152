// Desktop notifications through the freedesktop Notifications service on the
// session bus (sd-bus), sent from the companion's event loop: nothing here
// waits for the bus or the service.
#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "policy.h"

namespace Veltrac::notify {

class Notifier {
 public:
  // warn hears the reason of the first notification that cannot be sent.
  explicit Notifier(std::function<void(std::string_view)> warn) : warn_(std::move(warn)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Queues the notification in its slot, in place of one that has not gone
  // out yet. Each slot has at most one call waiting for its answer; the next
  // goes out after it, replacing in place the notification the answer names.
  // The bus is connected when needed, so a bus or a service that appears
  // later is found.
  void show(Notification notification);

  // What the loop waits for: the connection's descriptor (-1 without one)
  // and its poll events, and the time (CLOCK_MONOTONIC, µs) by which
  // process() must run again, UINT64_MAX for none.
  int fd() const;
  short events() const;
  std::uint64_t deadline() const;
  // Reads and dispatches what came from the bus, and acts on the deadlines.
  void process();
  // Nothing is queued and no call is waiting for its answer.
  bool idle() const;

 private:
  struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
  };
  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };
  using Call = std::unique_ptr<sd_bus_slot, SlotUnref>;

  // One slot's notifications (by Slot; Slot::None's are never replaced).
  struct Channel {
    Notifier* owner;
    std::optional<Notification> queued;
    std::uint64_t queued_as = 0;  // its place among the queued ones of all slots
    Call call;                    // the Notify waiting for its answer
    std::uint32_t id = 0;         // the service's id of the last one shown
  };

  static int on_capabilities(sd_bus_message* reply, void* self, sd_bus_error*);
  static int on_notify(sd_bus_message* reply, void* channel, sd_bus_error*);

  void connect();
  void ask_capabilities();
  void send_queued();
  void send(Channel& channel);
  void close(std::string_view why);
  void fail(std::string_view why);
  std::string call_failure(sd_bus_message* reply) const;

  std::function<void(std::string_view)> warn_;
  bool warned_ = false;
  std::uint64_t queued_ = 0;  // notifications queued so far
  std::array<Channel, 4> channels_{Channel{this, {}, {}, 0}, Channel{this, {}, {}, 0},
                                   Channel{this, {}, {}, 0}, Channel{this, {}, {}, 0}};
  std::unique_ptr<sd_bus, BusClose> bus_;
  Call capabilities_;   // GetCapabilities waiting for its answer
  bool ready_ = false;  // the service's capabilities are known
  bool markup_ = false;
  std::uint64_t connect_deadline_ = UINT64_MAX;
  std::uint64_t retry_at_ = 0;  // no connection before this, after a bus that did not answer
  std::uint64_t backoff_ = 0;   // the last wait before a retry
};

}  // namespace Veltrac::notify
