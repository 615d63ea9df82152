#include "notifier.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "escape.h"

namespace Veltrac::notify {
namespace {

// How long a call waits for the service's answer; a service that is started
// on demand answers well within it.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;

// Of a failure's text from the service, at most this much is shown.
constexpr std::size_t PEER_TEXT_BYTES = 200;

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

// The desktop entry every notification names, the installed
// io.github.veltrac.Veltrac.desktop (the AppStream id): the desktops' settings
// list Veltrac's notifications under it, and can silence them.
constexpr const char* DESKTOP_ENTRY = "io.github.veltrac.Veltrac";

// Appends the call's arguments: app name, replaces_id, icon, summary, body,
// no actions, the hints (urgency, category, desktop entry, and transient for
// a passing one), and the server's default expiry.
int append_notify(sd_bus_message* call, const Notification& n, const std::string& body,
                  std::uint32_t replaces_id) {
  int r = sd_bus_message_append(call, "susss", "Veltrac", replaces_id, n.icon.c_str(),
                                n.summary.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "as", 0u);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0)
    r = sd_bus_message_append(call, "{sv}", "urgency", "y", static_cast<std::uint8_t>(n.urgency));
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "category", "s", n.category.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "desktop-entry", "s", DESKTOP_ENTRY);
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

Notifier::Notifier(Bus& bus, std::function<void(std::string_view)> warn,
                   std::function<void()> before_call)
    : bus_(bus), warn_(std::move(warn)), before_call_(std::move(before_call)) {
  bus_.add(*this);
}

Notifier::~Notifier() {
  bus_.remove(*this);
  drop();
}

void Notifier::show(Notification notification) {
  Channel& channel = channels_[static_cast<std::size_t>(notification.slot)];
  channel.queued = std::move(notification);
  channel.closing = false;  // it replaces the one to close
  channel.queued_as = ++queued_;
  if (!bus_.get()) {
    // Opening the connection asks for the capabilities; after a bus that did
    // not answer, the queued ones wait for the retry.
    if (auto opened = bus_.open(); !opened) closed(opened.error());
  } else if (ready_) {
    send_queued();
  } else if (!capabilities_) {
    ask_capabilities();
  }
}

void Notifier::close(Slot slot) {
  Channel& channel = channels_[static_cast<std::size_t>(slot)];
  if (channel.call) {
    // Closed once the answer names it; a later one of the slot never goes.
    channel.queued.reset();
    channel.closing = true;
  } else if (channel.queued) {
    // Waiting for the service's capabilities, it goes out as it would have
    // once they were known, and is closed once answered: the calls are the
    // same however quickly the service answers.
    channel.closing = true;
  } else if (channel.id) {
    send_close(channel);
  }
}

void Notifier::send_close(Channel& channel) {
  const std::uint32_t id = std::exchange(channel.id, 0);
  channel.closing = false;
  if (!id || !bus_.get()) return;
  // No answer is awaited: a notification the service no longer has is gone
  // as well, whatever it says.
  sd_bus_message* raw = nullptr;
  int r =
      sd_bus_message_new_method_call(bus_.get(), &raw, SERVICE, PATH, SERVICE, "CloseNotification");
  const Message call(raw);
  if (r >= 0) r = sd_bus_message_append(call.get(), "u", id);
  if (r >= 0) r = sd_bus_message_set_expect_reply(call.get(), 0);
  if (r >= 0) r = sd_bus_send(bus_.get(), call.get(), nullptr);
  if (r < 0) fail(std::strerror(-r));
}

bool Notifier::closing() const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [](const Channel& channel) { return channel.closing && channel.call; });
}

bool Notifier::idle() const {
  for (const Channel& channel : channels_)
    if (channel.queued || channel.call) return false;
  return true;
}

void Notifier::opened(sd_bus*) {
  if (!idle()) ask_capabilities();
}

void Notifier::closed(std::string_view why) {
  const bool waiting = !idle() || capabilities_;
  drop();
  if (waiting && !why.empty()) fail(why);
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
  const BusSlot done = std::move(notifier.capabilities_);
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
  // In the order they came, whatever their slots. A close that waits for
  // its notification's answer holds back what came after it, so that the
  // warning goes before the next notification shows.
  std::array<Channel*, 4> order;
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = &channels_[i];
  std::sort(order.begin(), order.end(),
            [](const Channel* a, const Channel* b) { return a->queued_as < b->queued_as; });
  for (Channel* channel : order) {
    if (closing()) return;
    if (channel->queued && !channel->call) send(*channel);
  }
}

void Notifier::send(Channel& channel) {
  const Notification notification = std::move(*channel.queued);
  channel.queued.reset();
  const std::string body = markup_ ? escape_markup(notification.body) : notification.body;
  if (before_call_) before_call_();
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
  const BusSlot done = std::move(channel.call);
  std::uint32_t id = 0;
  if (sd_bus_message_is_method_error(reply, nullptr))
    notifier.fail(notifier.call_failure(reply));
  else if (sd_bus_message_read(reply, "u", &id) > 0 && &channel != &notifier.channels_[0])
    channel.id = id;  // the next one of this slot replaces it
  if (channel.closing) notifier.send_close(channel);
  notifier.send_queued();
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
  // The service's own words, from a peer on the bus: escaped, and cut.
  if (error && error->message) return companion::escaped(error->message, PEER_TEXT_BYTES);
  if (error && error->name) return companion::escaped(error->name, PEER_TEXT_BYTES);
  return "no reason given";
}

void Notifier::drop() {
  for (Channel& channel : channels_) {
    channel.call.reset();
    channel.queued.reset();
    channel.closing = false;
  }
  capabilities_.reset();
  ready_ = false;
  markup_ = false;
}

void Notifier::fail(std::string_view why) {
  if (warned_) return;
  warned_ = true;
  warn_(why);
}

}  // namespace Veltrac::notify
