// A client of the companion's state service on the session bus (sd-bus):
// the headset's state now, or as it changes, following the bus name as
// companions come and go. No call waits longer than CALL_TIMEOUT_USEC for
// its answer, whoever holds the name.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bus_ptr.h"
#include "headset.h"

namespace Veltrac::status {

using companion::HeadsetState;

// How long each call waits for its answer.
inline constexpr std::uint64_t CALL_TIMEOUT_USEC = 1'000'000;
// While the owner of the name does not answer, how long a follower waits
// before it asks again (unless the owner speaks first).
inline constexpr std::uint64_t RETRY_USEC = 5'000'000;

class StateClient {
 public:
  // The user's session bus; the reason when there is none.
  static std::expected<StateClient, std::string> open();

  // The state now: nothing connected when no companion owns the name. The
  // reason when the bus or the name's owner does not answer in time, or the
  // bus fails.
  std::expected<HeadsetState, std::string> read();

  // Calls on_state with the state now and again after each change, until it
  // returns false or the connection fails: then the reason. When the name's
  // owner (or the bus) does not answer, the state is not connected, the
  // trouble goes to on_trouble once, and the client asks again later.
  std::expected<void, std::string> follow(const std::function<bool(const HeadsetState&)>& on_state,
                                          const std::function<void(std::string_view)>& on_trouble);

 private:
  struct BusUnref {
    // Not flushed: a client has nothing to send at its end, and a bus that
    // never answered would keep the flush waiting.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
  };
  // A call waiting for its answer, until its deadline (CLOCK_MONOTONIC, µs).
  struct Pending {
    enum class Kind { None, Owner, Properties };
    Kind kind = Kind::None;
    companion::BusSlot slot;
    std::uint64_t deadline = UINT64_MAX;
  };

  explicit StateClient(sd_bus* bus) : bus_(bus) {}

  // Sends the call (sd_bus_call_async); its answer goes to on_reply.
  int start(Pending::Kind kind, const char* destination, const char* path, const char* interface,
            const char* member, const char* signature, const char* argument);
  void ask_owner();
  void ask_properties();
  // The pending call did not get its answer in time, or sd-bus gave up.
  void no_answer();
  // Why nothing answered: the bus itself, or the owner of the name.
  std::string silence() const;

  static int on_reply(sd_bus_message* reply, void* self, sd_bus_error*);
  static int on_owner(sd_bus_message* message, void* self, sd_bus_error*);
  static int on_changed(sd_bus_message* message, void* self, sd_bus_error*);

  std::unique_ptr<sd_bus, BusUnref> bus_;
  Pending pending_;
  std::string owner_;     // the unique name of the companion that owns the name
  bool settled_ = false;  // state_ holds what is known: an answer, no owner, or none in time
  bool known_ = false;    // state_ is the owner's, read since it last answered
  bool silent_ = false;   // the last call got no answer, which was said
  Pending::Kind retry_ = Pending::Kind::None;  // the call to make again at retry_at_
  std::uint64_t retry_at_ = UINT64_MAX;
  std::string trouble_;  // why the last call got no answer, until it is said
  HeadsetState state_;
};

}  // namespace Veltrac::status
