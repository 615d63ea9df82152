// The virtual battery device in the kernel, through uhid: created by its
// owner, destroyed with it.
#pragma once

#include <expected>
#include <string>

#include "battery.h"
#include "process.h"

namespace Veltrac::upower {

// Whether the path can be the uhid device: an error for a file there that
// is neither a character device nor (the tests' stand-in) a socket. A path
// with nothing there, or out of reach, passes: the creation tells why.
// Nothing is opened but the path.
std::expected<void, std::string> check_uhid(const std::string& path);

class VirtualBattery {
 public:
  // Opens the uhid device at the path (/dev/uhid; a Unix socket there is
  // connected to instead, as the tests' stand-in) and creates the device.
  // What the path opens is written to only when it is a character device.
  static std::expected<VirtualBattery, std::string> create(const std::string& path);
  VirtualBattery(VirtualBattery&&) noexcept = default;
  VirtualBattery& operator=(VirtualBattery&&) = delete;
  VirtualBattery(const VirtualBattery&) = delete;
  VirtualBattery& operator=(const VirtualBattery&) = delete;
  // Destroys the device and closes uhid.
  ~VirtualBattery();

  int fd() const { return fd_.get(); }
  // The state changed: an input report once the kernel has started the
  // device and the level is known.
  std::expected<void, std::string> update(const State& state);
  // uhid is readable: answers what the kernel asks, with this state.
  std::expected<void, std::string> process(const State& state);

 private:
  explicit VirtualBattery(companion::Fd fd) : fd_(std::move(fd)) {}
  std::expected<void, std::string> send(const uhid_event& event);

  companion::Fd fd_;
  bool socket_ = false;   // the tests' stand-in, written with send(2)
  bool started_ = false;  // the kernel sent UHID_START
};

}  // namespace Veltrac::upower
