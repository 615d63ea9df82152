// Desktop notifications through the freedesktop Notifications service on the
// session bus, sent from the companion's event loop over its one connection
// (Bus): nothing here waits for the bus or the service.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bus.h"
#include "policy.h"

namespace Veltrac::notify {

class Notifier : public Bus::User {
 public:
  // warn hears the reason of the first notification that cannot be sent;
  // before_call runs just before each Notify call is queued on the bus.
  Notifier(Bus& bus, std::function<void(std::string_view)> warn,
           std::function<void()> before_call = {});
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Queues the notification in its slot, in place of one that has not gone
  // out yet. Each slot has at most one call waiting for its answer; the next
  // goes out after it, replacing in place the notification the answer names.
  // The bus is connected when needed, so a bus or a service that appears
  // later is found.
  void show(Notification notification);
  // Closes the slot's notification shown last, once its Notify is answered
  // if that has not happened yet; meanwhile the notifications shown after
  // the close wait. Nothing happens when the slot has none; a notification
  // shown in the slot later replaces the one to close.
  void close(Slot slot);
  // Nothing is queued and no call is waiting for its answer.
  bool idle() const;
  // A close waits for the answer that names its notification.
  bool closing() const;

  void opened(sd_bus* bus) override;
  void closed(std::string_view why) override;
  bool wants_connection() const override { return !idle(); }

 private:
  // One slot's notifications (by Slot; Slot::None's are never replaced).
  struct Channel {
    Notifier* owner;
    std::optional<Notification> queued;
    std::uint64_t queued_as = 0;  // its place among the queued ones of all slots
    BusSlot call;                 // the Notify waiting for its answer
    std::uint32_t id = 0;         // the service's id of the last one shown
    bool closing = false;         // to be closed once the waiting call is answered
  };

  static int on_capabilities(sd_bus_message* reply, void* self, sd_bus_error*);
  static int on_notify(sd_bus_message* reply, void* channel, sd_bus_error*);

  void ask_capabilities();
  void send_queued();
  void send(Channel& channel);
  void send_close(Channel& channel);
  void drop();
  void fail(std::string_view why);
  std::string call_failure(sd_bus_message* reply) const;

  Bus& bus_;
  std::function<void(std::string_view)> warn_;
  std::function<void()> before_call_;
  bool warned_ = false;
  std::uint64_t queued_ = 0;  // notifications queued so far
  std::array<Channel, 4> channels_{Channel{this, {}, {}, 0}, Channel{this, {}, {}, 0},
                                   Channel{this, {}, {}, 0}, Channel{this, {}, {}, 0}};
  BusSlot capabilities_;  // GetCapabilities waiting for its answer
  bool ready_ = false;    // the service's capabilities are known
  bool markup_ = false;
};

}  // namespace Veltrac::notify
