#include "bus.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "escape.h"

namespace Veltrac::notify {

using companion::monotonic_usec;
namespace {

// Connecting, authenticating and the bus's Hello: all of it within this.
constexpr std::uint64_t CONNECT_TIMEOUT_USEC = 3'000'000;
// After a failed connection: the first wait before trying again, and the
// longest, each wait twice the one before.
constexpr std::uint64_t FIRST_BACKOFF_USEC = 2'000'000;
constexpr std::uint64_t LAST_BACKOFF_USEC = 60'000'000;
// Messages dispatched at one turn of the loop, so that a flood of them
// cannot keep the loop from its other descriptors; the rest come next turn.
constexpr int MESSAGES_PER_TURN = 256;

// An address sd-bus can take has an entry of a transport it knows.
bool parsable(std::string_view address) {
  while (!address.empty()) {
    const auto end = address.find(';');
    const auto entry = address.substr(0, end);
    for (const std::string_view transport : {"unix:", "tcp:", "unixexec:", "x-machine-unix:"})
      if (entry.starts_with(transport)) return true;
    if (end == std::string_view::npos) break;
    address.remove_prefix(end + 1);
  }
  return false;
}

std::string connect_failure(int negative_errno) {
  // sd-bus's word for a session that names no bus at all.
  if (negative_errno == -ENOMEDIUM)
    return "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set";
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && (negative_errno == -EINVAL || !parsable(address)))
    return "cannot parse the session bus address '" + companion::escaped(address) + "'";
  return std::string("no session bus: ") + std::strerror(-negative_errno);
}

}  // namespace

bool nothing_queued(sd_bus* bus) {
  std::uint64_t queued = 0;
  return sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued == 0;
}

std::string seconds(std::uint64_t usec) { return std::to_string(usec / 1'000'000) + " s"; }

Bus::~Bus() { close({}); }

void Bus::add(User& user) { users_.push_back(&user); }

void Bus::remove(User& user) { std::erase(users_, &user); }

std::expected<void, std::string> Bus::open() {
  if (bus_ || (timed_out_ && monotonic_usec() < retry_at_)) return {};
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    // Tried again when a user asks, or after the wait for those that keep
    // wanting a connection.
    back_off();
    timed_out_ = false;
    return std::unexpected(connect_failure(r));
  }
  bus_.reset(bus);
  connect_deadline_ = monotonic_usec() + CONNECT_TIMEOUT_USEC;
  for (User* user : users_) user->opened(bus);
  return {};
}

int Bus::fd() const { return bus_ ? sd_bus_get_fd(bus_.get()) : -1; }

short Bus::events() const {
  const int events = bus_ ? sd_bus_get_events(bus_.get()) : 0;
  return static_cast<short>(events > 0 ? events : 0);
}

std::uint64_t Bus::deadline() const {
  if (!bus_) return wanted() ? retry_at_ : UINT64_MAX;
  std::uint64_t deadline = connect_deadline_;
  std::uint64_t bus_deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_.get(), &bus_deadline) > 0 && bus_deadline < deadline)
    deadline = bus_deadline;
  return deadline;
}

void Bus::process() {
  if (!bus_) {
    if (wanted() && monotonic_usec() >= retry_at_)
      if (auto opened = open(); !opened) close(opened.error());
    return;
  }
  for (int i = 0; i < MESSAGES_PER_TURN && bus_; ++i) {
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r == 0) break;
    if (r < 0 && connect_deadline_ != UINT64_MAX)
      return close(std::string("no session bus: ") + std::strerror(-r));
    if (r < 0 || sd_bus_is_open(bus_.get()) <= 0)
      return close("the session bus closed the connection");
  }
  if (!bus_ || connect_deadline_ == UINT64_MAX) return;
  if (sd_bus_is_ready(bus_.get()) > 0) {
    connect_deadline_ = UINT64_MAX;
    backoff_ = 0;
    timed_out_ = false;
  } else if (monotonic_usec() >= connect_deadline_) {
    close("the session bus did not answer within " + seconds(CONNECT_TIMEOUT_USEC));
    back_off();
    timed_out_ = true;
  }
}

void Bus::back_off() {
  backoff_ = backoff_ ? std::min(2 * backoff_, LAST_BACKOFF_USEC) : FIRST_BACKOFF_USEC;
  retry_at_ = monotonic_usec() + backoff_;
}

bool Bus::flushed() const { return !(events() & POLLOUT); }

bool Bus::wanted() const {
  return std::any_of(users_.begin(), users_.end(),
                     [](const User* user) { return user->wants_connection(); });
}

void Bus::close(std::string_view why) {
  // The users drop their calls and objects while the connection still exists.
  for (User* user : users_) user->closed(why);
  bus_.reset();
  connect_deadline_ = UINT64_MAX;
}

}  // namespace Veltrac::notify
