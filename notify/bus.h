// The companion's one connection to the session bus (sd-bus), shared by the
// notifier, the state service and the tray item, and driven by the
// companion's event loop: nothing here waits for the bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus_ptr.h"

namespace Veltrac::notify {

using companion::BusSlot;
using companion::Message;

// The owner of the connection: it opens it, gives the bus a bounded time to
// answer, tries again after a bus that did not answer (waiting longer each
// time), and tells the connection's users when it opens and when it closes.
class Bus {
 public:
  // What uses the connection. A user's calls and objects are its own; it
  // drops them when the connection closes.
  class User {
   public:
    // A connection was opened: calls may be queued on it at once.
    virtual void opened(sd_bus* bus) = 0;
    // The connection closed or could not be made, for this reason; empty
    // when the companion closes it itself.
    virtual void closed(std::string_view why) = 0;
    // Whether this user needs a connection now: while any does, the owner
    // tries again after a failure.
    virtual bool wants_connection() const = 0;

   protected:
    ~User() = default;
  };

  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();

  // Users are told in the order they were added; each one is removed before
  // it goes.
  void add(User& user);
  void remove(User& user);

  // Opens the connection now unless one is open, or a bus that did not
  // answer is waited out (the open then comes when the wait is over). The
  // reason when it cannot be opened.
  std::expected<void, std::string> open();
  // The connection; nullptr without one.
  sd_bus* get() const { return bus_.get(); }

  // What the loop waits for: the connection's descriptor (-1 without one)
  // and its poll events, and the time (CLOCK_MONOTONIC, µs) by which
  // process() must run again, UINT64_MAX for none.
  int fd() const;
  short events() const;
  std::uint64_t deadline() const;
  // Reads and dispatches what came from the bus, and acts on the deadlines.
  void process();
  // Nothing waits to be written to the bus.
  bool flushed() const;

 private:
  struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
  };

  bool wanted() const;
  void back_off();
  void close(std::string_view why);

  std::vector<User*> users_;
  std::unique_ptr<sd_bus, BusClose> bus_;
  std::uint64_t connect_deadline_ = UINT64_MAX;  // while the bus has not answered
  std::uint64_t retry_at_ = 0;                   // no connection of a user's own wish before this
  bool timed_out_ = false;     // the last connection did not answer: even open() waits
  std::uint64_t backoff_ = 0;  // the last wait before a retry
};

// Nothing this connection has queued still waits to be written to the bus.
bool nothing_queued(sd_bus* bus);

// A timeout in whole seconds as the warnings name it: "3 s".
std::string seconds(std::uint64_t usec);

}  // namespace Veltrac::notify
