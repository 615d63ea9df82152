#include "seat.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <systemd/sd-device.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace Veltrac::notify {
namespace {

std::string failure(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

struct DeviceUnref {
  void operator()(sd_device* device) const { sd_device_unref(device); }
};

// The seat udev gives the headset's node; nullopt when the node is gone.
std::expected<std::optional<std::string>, std::string> headset_seat() {
  sd_device* raw = nullptr;
  const int r = sd_device_new_from_devname(&raw, HEADSET_LINK);
  if (r == -ENODEV || r == -ENOENT) return std::nullopt;
  if (r < 0) return std::unexpected(failure(std::string("the device of ") + HEADSET_LINK, -r));
  const std::unique_ptr<sd_device, DeviceUnref> device(raw);
  const char* seat = nullptr;
  if (sd_device_get_property_value(device.get(), "ID_SEAT", &seat) < 0 || !seat || !*seat)
    return std::string("seat0");
  return std::string(seat);
}

std::expected<void, std::string> add(int epoll, int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
    return std::unexpected(failure("epoll_ctl", errno));
  return {};
}

}  // namespace

std::expected<SeatWatch, std::string> SeatWatch::open(uid_t uid) {
  SeatWatch watch;
  watch.uid_ = uid;
  watch.epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!watch.epoll_) return std::unexpected(failure("epoll_create1", errno));
  // The watch first: a link that goes after the look below is seen.
  watch.link_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.link_) return std::unexpected(failure("inotify_init1", errno));
  if (auto armed = watch.arm(); !armed) return std::unexpected(armed.error());
  if (auto added = add(watch.epoll_.get(), watch.link_.get(), EPOLLIN); !added)
    return std::unexpected(added.error());

  const auto seat = headset_seat();
  if (!seat) return std::unexpected(seat.error());
  if (!*seat) return watch;  // not plugged in: nothing to wait for
  watch.seat_ = **seat;
  sd_login_monitor* monitor = nullptr;
  // The seats' files, which name each seat's active user.
  if (const int r = sd_login_monitor_new("seat", &monitor); r < 0)
    return std::unexpected(failure("cannot watch logind's seats", -r));
  watch.monitor_.reset(monitor);
  const int events = sd_login_monitor_get_events(monitor);
  if (auto added = add(watch.epoll_.get(), sd_login_monitor_get_fd(monitor),
                       events < 0 ? std::uint32_t{EPOLLIN} : static_cast<std::uint32_t>(events));
      !added)
    return std::unexpected(added.error());
  watch.look();
  return watch;
}

std::uint64_t SeatWatch::deadline() const {
  std::uint64_t timeout = UINT64_MAX;
  if (monitor_ && sd_login_monitor_get_timeout(monitor_.get(), &timeout) < 0) return UINT64_MAX;
  return timeout;
}

std::expected<void, std::string> SeatWatch::arm() {
  // The link (replaced or removed by udev) and its node (removed by the
  // kernel at the unplug); a watch already there is kept as it is. A link
  // that is gone has nothing to watch: the headset is unplugged. A node the
  // user may not read (a waiting user has no access to it) cannot be
  // watched: udev's removal of the link then tells of the unplug.
  constexpr std::uint32_t CHANGES = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  for (const std::uint32_t follow : {std::uint32_t{IN_DONT_FOLLOW}, std::uint32_t{0}}) {
    if (::inotify_add_watch(link_.get(), HEADSET_LINK, CHANGES | follow) >= 0) continue;
    if (errno == ENOENT || errno == ENOTDIR || (follow == 0 && errno == EACCES)) continue;
    return std::unexpected(failure(std::string("cannot watch ") + HEADSET_LINK, errno));
  }
  return {};
}

void SeatWatch::process() {
  // Whatever happened to the link or its node, both are watched again
  // where they are now and looked at; the end of a watch (IN_IGNORED) alone
  // asks for nothing more.
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (ssize_t n; (n = ::read(link_.get(), buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (!(event->mask & IN_IGNORED)) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  if (changed) (void)arm();
  if (monitor_) sd_login_monitor_flush(monitor_.get());
  look();
}

void SeatWatch::look() {
  plugged_ = ::access(HEADSET_LINK, F_OK) == 0;
  active_ = monitor_ && sd_uid_is_on_seat(uid_, 1, seat_.c_str()) > 0;
}

}  // namespace Veltrac::notify
