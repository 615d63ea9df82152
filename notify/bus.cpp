#include "bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "process.h"

namespace Veltrac::notify {
namespace {

// Connecting, authenticating and the bus's Hello: all of it within this.
constexpr std::uint64_t CONNECT_TIMEOUT_USEC = 3'000'000;
// How long a call waits for the service's answer; a service that is started
// on demand answers well within it.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;
// After a bus that did not answer: the first wait before trying again, and
// the longest, each wait twice the one before.
constexpr std::uint64_t FIRST_BACKOFF_USEC = 2'000'000;
constexpr std::uint64_t LAST_BACKOFF_USEC = 60'000'000;
// Messages dispatched at one turn of the loop, so that a flood of them
// cannot keep the loop from its other descriptors; the rest come next turn.
constexpr int MESSAGES_PER_TURN = 256;

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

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
    return std::string("cannot parse the session bus address '") + address + "'";
  return std::string("no session bus: ") + std::strerror(-negative_errno);
}

std::string seconds(std::uint64_t usec) { return std::to_string(usec / 1'000'000) + " s"; }

// Appends the call's arguments: app name, replaces_id, icon, summary, body,
// no actions, the hints, and the server's default expiry.
int append_notify(sd_bus_message* call, const Notification& n, const std::string& body,
                  std::uint32_t replaces_id) {
  int r = sd_bus_message_append(call, "susss", "Veltrac", replaces_id, n.icon.c_str(),
                                n.summary.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "as", 0u);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0)
    r = sd_bus_message_append(call, "{sv}", "urgency", "y", static_cast<std::uint8_t>(n.urgency));
  if (r >= 0 && n.transient) r = sd_bus_message_append(call, "{sv}", "transient", "b", 1);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "i", -1);
  return r;
}

// Whether the capabilities in the reply name body markup.
bool has_markup(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, 'a', "s") < 0) return false;
  const char* capability = nullptr;
  while (sd_bus_message_read(reply, "s", &capability) > 0)
    if (std::strcmp(capability, "body-markup") == 0) return true;
  return false;
}

}  // namespace

Notifier::~Notifier() { close({}); }

void Notifier::show(Notification notification) {
  Channel& channel = channels_[static_cast<std::size_t>(notification.slot)];
  channel.queued = std::move(notification);
  channel.queued_as = ++queued_;
  if (!bus_) {
    // After a bus that did not answer, the queued ones wait for the retry.
    if (monotonic_usec() >= retry_at_) connect();
  } else if (ready_) {
    send_queued();
  } else if (!capabilities_) {
    ask_capabilities();
  }
}

int Notifier::fd() const { return bus_ ? sd_bus_get_fd(bus_.get()) : -1; }

short Notifier::events() const {
  const int events = bus_ ? sd_bus_get_events(bus_.get()) : 0;
  return static_cast<short>(events > 0 ? events : 0);
}

std::uint64_t Notifier::deadline() const {
  if (!bus_) return idle() ? UINT64_MAX : retry_at_;
  std::uint64_t deadline = connect_deadline_;
  std::uint64_t bus_deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_.get(), &bus_deadline) > 0 && bus_deadline < deadline)
    deadline = bus_deadline;
  return deadline;
}

void Notifier::process() {
  if (!bus_) {
    if (!idle() && monotonic_usec() >= retry_at_) connect();
    return;
  }
  for (int i = 0; i < MESSAGES_PER_TURN; ++i) {
    const int r = sd_bus_process(bus_.get(), nullptr);
    if (r == 0) break;
    if (r < 0 && connect_deadline_ != UINT64_MAX)
      return close(std::string("no session bus: ") + std::strerror(-r));
    if (r < 0 || sd_bus_is_open(bus_.get()) <= 0)
      return close("the session bus closed the connection");
  }
  if (connect_deadline_ == UINT64_MAX) return;
  if (sd_bus_is_ready(bus_.get()) > 0) {
    connect_deadline_ = UINT64_MAX;
    backoff_ = 0;
  } else if (monotonic_usec() >= connect_deadline_) {
    close("the session bus did not answer within " + seconds(CONNECT_TIMEOUT_USEC));
    backoff_ = backoff_ ? std::min(2 * backoff_, LAST_BACKOFF_USEC) : FIRST_BACKOFF_USEC;
    retry_at_ = monotonic_usec() + backoff_;
  }
}

bool Notifier::idle() const {
  for (const Channel& channel : channels_)
    if (channel.queued || channel.call) return false;
  return true;
}

void Notifier::connect() {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    fail(connect_failure(r));
    for (Channel& channel : channels_) channel.queued.reset();
    return;
  }
  bus_.reset(bus);
  connect_deadline_ = monotonic_usec() + CONNECT_TIMEOUT_USEC;
  ask_capabilities();
}

void Notifier::ask_capabilities() {
  sd_bus_message* raw = nullptr;
  int r =
      sd_bus_message_new_method_call(bus_.get(), &raw, SERVICE, PATH, SERVICE, "GetCapabilities");
  const Message call(raw);
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_.get(), &slot, call.get(), on_capabilities, this, CALL_TIMEOUT_USEC);
  if (r < 0) {
    fail(std::strerror(-r));
    for (Channel& channel : channels_) channel.queued.reset();
    return;
  }
  capabilities_.reset(slot);
}

int Notifier::on_capabilities(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto& notifier = *static_cast<Notifier*>(self);
  const Call done = std::move(notifier.capabilities_);
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    // No service, or none that answers: the queued ones are not sent, and
    // the next notification asks again.
    notifier.fail(notifier.call_failure(reply));
    for (Channel& channel : notifier.channels_) channel.queued.reset();
    return 0;
  }
  notifier.markup_ = has_markup(reply);
  notifier.ready_ = true;
  notifier.send_queued();
  return 0;
}

void Notifier::send_queued() {
  // In the order they came, whatever their slots.
  std::array<Channel*, 4> order;
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = &channels_[i];
  std::sort(order.begin(), order.end(),
            [](const Channel* a, const Channel* b) { return a->queued_as < b->queued_as; });
  for (Channel* channel : order)
    if (channel->queued && !channel->call) send(*channel);
}

void Notifier::send(Channel& channel) {
  const Notification notification = std::move(*channel.queued);
  channel.queued.reset();
  const std::string body = markup_ ? escape_markup(notification.body) : notification.body;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &raw, SERVICE, PATH, SERVICE, "Notify");
  const Message call(raw);
  if (r >= 0) r = append_notify(call.get(), notification, body, channel.id);
  sd_bus_slot* slot = nullptr;
  if (r >= 0)
    r = sd_bus_call_async(bus_.get(), &slot, call.get(), on_notify, &channel, CALL_TIMEOUT_USEC);
  if (r < 0) return fail(std::strerror(-r));
  channel.call.reset(slot);
}

int Notifier::on_notify(sd_bus_message* reply, void* channel_pointer, sd_bus_error*) {
  auto& channel = *static_cast<Channel*>(channel_pointer);
  Notifier& notifier = *channel.owner;
  const Call done = std::move(channel.call);
  std::uint32_t id = 0;
  if (sd_bus_message_is_method_error(reply, nullptr))
    notifier.fail(notifier.call_failure(reply));
  else if (sd_bus_message_read(reply, "u", &id) > 0 && &channel != &notifier.channels_[0])
    channel.id = id;  // the next one of this slot replaces it
  if (channel.queued) notifier.send(channel);
  return 0;
}

std::string Notifier::call_failure(sd_bus_message* reply) const {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN))
    return "no notification service on the session bus";
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
    if (sd_bus_is_open(bus_.get()) <= 0) return "the session bus closed the connection";
    return "the notification service did not answer within " + seconds(CALL_TIMEOUT_USEC);
  }
  if (error && error->message) return error->message;
  if (error && error->name) return error->name;
  return "no reason given";
}

void Notifier::close(std::string_view why) {
  const bool waiting = !idle() || capabilities_;
  for (Channel& channel : channels_) {
    channel.call.reset();
    channel.queued.reset();
  }
  capabilities_.reset();
  bus_.reset();
  ready_ = false;
  markup_ = false;
  connect_deadline_ = UINT64_MAX;
  if (waiting && !why.empty()) fail(why);
}

void Notifier::fail(std::string_view why) {
  if (warned_) return;
  warned_ = true;
  warn_(why);
}

}  // namespace Veltrac::notify
