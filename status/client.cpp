/*
 * Reads the headset's properties over sd-bus with asynchronous calls, one pending at a time, and
 * keeps the outcome in the client's fields. start sends a call, on_reply takes its answer, and
 * no_answer stands in when none comes; read and follow are the loops that run sd_bus_process, from
 * which the callbacks are called. follow first asks who owns the name, then asks that owner for
 * its properties, and on_owner and on_changed keep the state current after that.
 */
#include "client.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "clock.h"
#include "headset.h"

namespace Veltrac::status {
namespace {

using companion::BUS_NAME;
using companion::HEADSET_INTERFACE;
using companion::OBJECT_PATH;

using companion::Message;
using Slot = companion::BusSlot;
using companion::monotonic_usec;

constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";

// One property of the interface, read from its variant into the state. A
// battery level that is not a number from 0 to 100 is unknown.
int read_property(sd_bus_message* message, std::string_view name, HeadsetState& state) {
  if (name == "Connected") {
    // An int, because sd-bus writes a D-Bus boolean as an int; a bool here would be written past
    // its end.
    int connected = 0;
    const int r = sd_bus_message_read(message, "v", "b", &connected);
    state.connected = connected != 0;
    return r;
  }
  if (name == "Battery") {
    // Starts out of range, so that a failed read also ends as an unknown level. A level of 72.46
    // is kept as lround(724.6) = 725 tenths.
    double percent = -1;
    const int r = sd_bus_message_read(message, "v", "d", &percent);
    if (std::isfinite(percent) && percent >= 0 && percent <= 100)
      state.battery_tenths = static_cast<std::uint32_t>(std::lround(percent * 10));
    else
      state.battery_tenths.reset();
    return r;
  }
  if (name == "Charging" || name == "Microphone") {
    const char* word = nullptr;
    const int r = sd_bus_message_read(message, "v", "s", &word);
    const std::string_view value = word ? word : "";
    // Stays empty for a word not listed below, and for a failed read, so that unknown is told
    // apart from no.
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
    // Zero, a negative time and one too large for 32 bits all count as not known.
    if (seconds > 0 && seconds <= UINT32_MAX)
      shown = static_cast<std::uint32_t>(seconds);
    else
      shown.reset();
    return r;
  }
  // The value of an unknown property must still be consumed, or leaving the dictionary entry would
  // fail and the rest would be lost.
  return sd_bus_message_skip(message, "v");
}

// An a{sv} of the interface's properties into the state.
int read_properties(sd_bus_message* message, HeadsetState& state) {
  // Entering an entry gives 0 at the end of the array, which ends the loop without an error; a
  // negative r skips the remaining steps and is returned. A failure midway leaves the state partly
  // filled, so callers read into a copy or reset it.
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

std::string bus_failure(int negative_errno) {
  return std::string("the session bus: ") + std::strerror(-negative_errno);
}

// The time left until a deadline, for sd_bus_wait; UINT64_MAX for none.
std::uint64_t left_until(std::uint64_t deadline) {
  // Kept apart because subtracting the current time would turn "no deadline" into a long but
  // finite wait.
  if (deadline == UINT64_MAX) return UINT64_MAX;
  const std::uint64_t now = monotonic_usec();
  return deadline > now ? deadline - now : 0;
}

}  // namespace

// sd_bus_open_user only begins the connection, so success here does not mean that the bus has
// answered; silence() tells that case apart later.
std::expected<StateClient, std::string> StateClient::open() {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0)
    return std::unexpected(std::string("no session bus: ") + std::strerror(-r));
  return StateClient(bus);
}

// sd-bus keeps the pointer to this client for on_reply, so the client must not be moved while the
// call is pending. Returns 0, or a negative errno with nothing pending.
int StateClient::start(Pending::Kind kind, const char* destination, const char* path,
                       const char* interface, const char* member, const char* signature,
                       const char* argument) {
  pending_ = {};
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &raw, destination, path, interface, member);
  const Message call(raw);
  if (r >= 0) r = sd_bus_message_append(call.get(), signature, argument);
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_.get(), &slot, call.get(), on_reply, this, CALL_TIMEOUT_USEC);
  if (r < 0) return r;
  // The client keeps a deadline of its own beside sd-bus's time-out: read and follow limit their
  // waits by it and call no_answer once it has passed.
  pending_ = {kind, Slot(slot), monotonic_usec() + CALL_TIMEOUT_USEC};
  return 0;
}

// The answer takes two steps: on_reply stores the owner's unique name, then asks that owner for
// its properties.
void StateClient::ask_owner() {
  if (start(Pending::Kind::Owner, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", "s", BUS_NAME) < 0)
    no_answer();
}

void StateClient::ask_properties() {
  // To the owner followed, or, for a single read, whoever owns the name.
  if (start(Pending::Kind::Properties, owner_.empty() ? BUS_NAME : owner_.c_str(), OBJECT_PATH,
            PROPERTIES, "GetAll", "s", HEADSET_INTERFACE) < 0)
    no_answer();
}

std::string StateClient::silence() const {
  const std::string within =
      " did not answer within " + std::to_string(CALL_TIMEOUT_USEC / 1'000'000) + " s";
  // A connection that is not ready yet puts the blame on the bus, even if the call was meant for
  // the service.
  if (pending_.kind == Pending::Kind::Owner || sd_bus_is_ready(bus_.get()) <= 0)
    return "the session bus" + within;
  return std::string("the state service (") + BUS_NAME + ")" + within;
}

void StateClient::no_answer() {
  // silence() looks at the kind of the pending call, so it must run before pending_ is cleared
  // below. silent_ holds back the same complaint on each further attempt until an answer or a new
  // owner resets it.
  if (!silent_) trouble_ = silence();
  silent_ = true;
  retry_ = pending_.kind == Pending::Kind::Owner ? Pending::Kind::Owner : Pending::Kind::Properties;
  retry_at_ = monotonic_usec() + RETRY_USEC;
  pending_ = {};
  // An old state must not stay on show for an owner that is silent. settled_ lets follow pass on
  // this empty state, while known_ = false makes the next change signal lead to a full read.
  state_ = {};
  known_ = false;
  settled_ = true;
}

int StateClient::on_reply(sd_bus_message* reply, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateClient*>(self_pointer);
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  // sd-bus reports its own time-out as an error reply of this name, so it is handled as silence
  // and not as an answer.
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
    self.no_answer();
    return 0;
  }
  // Moved out first, because ask_properties below fills pending_ again; the local copy holds the
  // answered call's slot until the callback returns.
  const Pending done = std::move(self.pending_);
  self.pending_ = {};
  self.silent_ = false;
  self.retry_at_ = UINT64_MAX;
  if (done.kind == Pending::Kind::Owner) {
    const char* owner = nullptr;
    // With an owner found, nothing is settled yet: the state comes with the next reply, which runs
    // through this function again as a Properties call.
    if (!error && sd_bus_message_read(reply, "s", &owner) > 0 && owner && *owner) {
      self.owner_ = owner;
      self.ask_properties();
      return 0;
    }
    // No owner, or none the bus will name: nothing connected.
    self.owner_.clear();
  }
  // An error reply or unreadable properties still count as an answer, one that says nothing is
  // connected. The reset drops what was read before the failure.
  HeadsetState state;
  if (error || read_properties(reply, state) < 0) state = {};
  self.state_ = state;
  self.known_ = true;
  self.settled_ = true;
  return 0;
}

// Blocks until the call is answered or given up. owner_ is empty on a newly opened client, so the
// call goes to the well-known name without asking for its owner first.
std::expected<HeadsetState, std::string> StateClient::read() {
  ask_properties();
  for (;;) {
    // A call's callback may have run even when this says 0 (sd-bus's own
    // time-out of the call).
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return std::unexpected(bus_failure(r));
    // Checked before r, since the callback that ended the call ran inside sd_bus_process; going on
    // to wait would have no deadline left to end it.
    if (pending_.kind == Pending::Kind::None) break;
    if (r > 0) continue;
    if (monotonic_usec() >= pending_.deadline) {
      no_answer();
      break;
    }
    // A wait broken off by a signal is no failure: the loop goes round and works out the remaining
    // time again.
    if (const int w = sd_bus_wait(bus_.get(), left_until(pending_.deadline)); w < 0 && w != -EINTR)
      return std::unexpected(bus_failure(w));
  }
  if (silent_) return std::unexpected(trouble_);
  return state_;
}

std::expected<void, std::string> StateClient::follow(
    const std::function<bool(const HeadsetState&)>& on_state,
    const std::function<void(std::string_view)>& on_trouble) {
  const std::string owner_rule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      BUS_NAME + "'";
  // The rule names no sender, so signals from any connection on this path can match; on_changed
  // compares the sender with owner_.
  const std::string changed_rule = std::string("type='signal',path='") + OBJECT_PATH +
                                   "',interface='org.freedesktop.DBus.Properties',"
                                   "member='PropertiesChanged',arg0='" +
                                   HEADSET_INTERFACE + "'";
  // The matches are asked for without waiting: the bus takes them before
  // the owner's name is asked, so that no change between the two is missed.
  sd_bus_slot* raw = nullptr;
  int r = sd_bus_add_match_async(bus_.get(), &raw, owner_rule.c_str(), on_owner, nullptr, this);
  // Both slots are locals, so the matches are held just as long as follow runs.
  const Slot owner_match(r >= 0 ? raw : nullptr);
  if (r >= 0)
    r = sd_bus_add_match_async(bus_.get(), &raw, changed_rule.c_str(), on_changed, nullptr, this);
  const Slot changed_match(r >= 0 ? raw : nullptr);
  if (r < 0) return std::unexpected(std::string("cannot watch the bus: ") + std::strerror(-r));
  ask_owner();

  bool shown = false;
  HeadsetState last;
  for (;;) {
    r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return std::unexpected(bus_failure(r));
    const std::uint64_t now = monotonic_usec();
    // Run after sd_bus_process, so that an answer already taken in that step has cleared pending_
    // and is not counted as late.
    if (pending_.kind != Pending::Kind::None && now >= pending_.deadline) no_answer();
    if (pending_.kind == Pending::Kind::None && now >= retry_at_) {
      // Cleared before asking, because a call that cannot be sent sets a new time through
      // no_answer.
      retry_at_ = UINT64_MAX;
      if (retry_ == Pending::Kind::Owner)
        ask_owner();
      else if (!owner_.empty())
        ask_properties();
    }
    // Told before the state, so that the reason precedes the "not connected" it explains. The text
    // is cleared only after the callback, which is given a view of it.
    if (!trouble_.empty()) {
      on_trouble(trouble_);
      trouble_.clear();
    }
    // The first settled state is passed on even if it equals a default one; after that only a
    // difference counts.
    if (settled_ && (!shown || state_ != last)) {
      shown = true;
      last = state_;
      if (!on_state(state_)) return {};
    }
    // A positive result means that sd-bus did some work and may have more queued, so it is asked
    // again before any wait.
    if (r > 0) continue;
    // Whichever comes first ends the wait. With no call pending and no retry set both are
    // UINT64_MAX, and only bus traffic or a signal wakes the loop.
    r = sd_bus_wait(bus_.get(), left_until(std::min(pending_.deadline, retry_at_)));
    if (r < 0 && r != -EINTR) return std::unexpected(bus_failure(r));
  }
}

int StateClient::on_owner(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateClient*>(self_pointer);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // Whatever was asked of the owner before is of no use now.
  self.pending_ = {};
  self.retry_at_ = UINT64_MAX;
  self.silent_ = false;
  self.known_ = false;
  // An empty name means that the name was given up. With a new owner, state_ is left as it is
  // until the answer comes, so a direct handover does not show as a disconnection.
  self.owner_ = new_owner;
  if (!self.owner_.empty()) {
    self.ask_properties();
    return 0;
  }
  self.state_ = {};
  self.settled_ = true;
  return 0;
}

int StateClient::on_changed(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateClient*>(self_pointer);
  const char* sender = sd_bus_message_get_sender(message);
  // Unique names are compared, which drops signals from other connections and from an earlier
  // owner.
  if (self.owner_.empty() || !sender || self.owner_ != sender) return 0;
  if (!self.known_) {
    // An owner that did not answer speaks again: its whole state is read.
    if (self.pending_.kind != Pending::Kind::Properties) self.ask_properties();
    return 0;
  }
  // Steps over the interface name, which the match rule has already fixed, to reach the changed
  // properties.
  if (sd_bus_message_skip(message, "s") < 0) return 0;
  // The signal carries only what changed, so it is laid over a copy of the present state; a
  // message that fails midway leaves state_ untouched.
  HeadsetState state = self.state_;
  if (read_properties(message, state) >= 0) self.state_ = state;
  return 0;
}

}  // namespace Veltrac::status
