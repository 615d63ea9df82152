#include "bus.h"

#include <cerrno>
#include <cstring>

namespace Veltrac::notify {
namespace {

// How long a call may wait for the service's answer; a service that is
// started on demand answers well within it.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 5'000'000;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error, freed with its owner.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};

std::string reason(int negative_errno, const sd_bus_error* error = nullptr) {
  if (error && error->message) return error->message;
  if (error && error->name) return error->name;
  return std::strerror(-negative_errno);
}

// Appends the call's arguments: app name, replaces_id, icon, summary, body,
// no actions, the hints, and the server's default expiry.
int append_notify(sd_bus_message* call, const Notification& n, std::uint32_t replaces_id) {
  int r = sd_bus_message_append(call, "susss", "Veltrac", replaces_id, n.icon.c_str(),
                                n.summary.c_str(), n.body.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "as", 0u);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0)
    r = sd_bus_message_append(call, "{sv}", "urgency", "y", static_cast<std::uint8_t>(n.urgency));
  if (r >= 0 && n.transient) r = sd_bus_message_append(call, "{sv}", "transient", "b", 1);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "i", -1);
  return r;
}

}  // namespace

std::expected<std::uint32_t, std::string> Notifier::send(const Notification& notification,
                                                         std::uint32_t replaces_id) {
  if (!bus_) {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
      // sd-bus's word for a session that names no bus at all.
      if (r == -ENOMEDIUM)
        return std::unexpected(std::string(
            "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"));
      return std::unexpected("no session bus: " + reason(r));
    }
    bus_.reset(bus);
  }
  auto fail = [this](std::string why) {
    bus_.reset();  // connect afresh next time
    return std::unexpected(std::move(why));
  };

  sd_bus_message* raw_call = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &raw_call, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  if (r < 0) return fail(reason(r));
  const Message call(raw_call);
  if (r = append_notify(call.get(), notification, replaces_id); r < 0) return fail(reason(r));

  BusError error;
  sd_bus_message* raw_reply = nullptr;
  r = sd_bus_call(bus_.get(), call.get(), CALL_TIMEOUT_USEC, &error.error, &raw_reply);
  const Message reply(raw_reply);
  if (r < 0) return fail(reason(r, &error.error));
  std::uint32_t id = 0;
  if (r = sd_bus_message_read(reply.get(), "u", &id); r < 0) return fail(reason(r));
  return id;
}

}  // namespace Veltrac::notify
