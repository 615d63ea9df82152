// With --follow-seat: whether the companion's user has the active session on
// the headset's seat (sd-login), and whether the headset is still plugged in
// (the udev rule's link in /dev). Nothing here opens the headset.
#pragma once

#include <sys/types.h>
#include <systemd/sd-login.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "process.h"

namespace Veltrac::notify {

using companion::Fd;

// The node the udev rule links for the headset last plugged in.
inline constexpr const char* HEADSET_LINK = "/dev/veltrac-headset";

class SeatWatch {
 public:
  // Watches the link's directory and, when the headset is there, logind for
  // the user on the headset's seat: the device's ID_SEAT, seat0 without one.
  // The reason when either cannot be watched.
  static std::expected<SeatWatch, std::string> open(uid_t uid);
  SeatWatch(SeatWatch&&) noexcept = default;
  SeatWatch& operator=(SeatWatch&&) = delete;
  SeatWatch(const SeatWatch&) = delete;
  SeatWatch& operator=(const SeatWatch&) = delete;
  ~SeatWatch() = default;

  // One descriptor for the loop (POLLIN): the link's directory and logind's
  // files behind it.
  int fd() const { return epoll_.get(); }
  // When process() must run again (CLOCK_MONOTONIC, µs), UINT64_MAX for never.
  std::uint64_t deadline() const;
  // Reads what changed and looks again.
  void process();

  // The user has an active session on the seat.
  bool active() const { return active_; }
  // The link leads to a node.
  bool plugged() const { return plugged_; }
  const std::string& seat() const { return seat_; }

 private:
  struct MonitorUnref {
    void operator()(sd_login_monitor* monitor) const { sd_login_monitor_unref(monitor); }
  };

  SeatWatch() = default;
  // Watches the link and the node it leads to, wherever they are now.
  std::expected<void, std::string> arm();
  void look();

  uid_t uid_ = 0;
  std::string seat_ = "seat0";
  Fd epoll_;
  // inotify on the link itself and on the node it leads to, never on /dev:
  // no other change in /dev wakes the companion.
  Fd link_;
  std::unique_ptr<sd_login_monitor, MonitorUnref> monitor_;
  bool active_ = false;
  bool plugged_ = false;
};

}  // namespace Veltrac::notify
