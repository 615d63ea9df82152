#include "device.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "escape.h"

namespace Veltrac::upower {
namespace {

std::string system_failure(const std::string& what, int error_number = errno) {
  return what + ": " + std::strerror(error_number);
}

bool is_socket(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whatever the path names, checked on what was opened: only a character
// device is written to.
std::expected<void, std::string> character_device(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(system_failure(companion::escaped(path)));
  if (!S_ISCHR(status.st_mode))
    return std::unexpected(companion::escaped(path) + " is " +
                           companion::file_kind(status.st_mode & S_IFMT) +
                           ", not the uhid character device");
  return {};
}

std::expected<companion::Fd, std::string> open_uhid(const std::string& path) {
  const std::string shown = companion::escaped(path);
  if (is_socket(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::unexpected(shown + ": path too long");
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    companion::Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(system_failure("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return std::unexpected(system_failure(shown));
    return fd;
  }
  // Neither a FIFO nor a terminal can make the open wait or take it over,
  // and nothing is created or truncated.
  companion::Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(system_failure(shown));
  if (auto checked = character_device(fd.get(), path); !checked)
    return std::unexpected(checked.error());
  return fd;
}

}  // namespace

std::expected<void, std::string> check_uhid(const std::string& path) {
  // O_PATH: the file itself is not opened, whatever it is.
  const companion::Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return {};  // missing, or out of reach: each creation says so
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && S_ISSOCK(status.st_mode)) return {};
  return character_device(fd.get(), path);
}

std::expected<VirtualBattery, std::string> VirtualBattery::create(const std::string& path) {
  auto fd = open_uhid(path);
  if (!fd) return std::unexpected(fd.error());
  int type = 0;
  socklen_t size = sizeof type;
  VirtualBattery device(std::move(*fd));
  device.socket_ = ::getsockopt(device.fd(), SOL_SOCKET, SO_TYPE, &type, &size) == 0;
  if (auto sent = device.send(create_event()); !sent) {
    device.fd_.reset();  // never created: nothing to destroy
    return std::unexpected(sent.error());
  }
  return device;
}

VirtualBattery::~VirtualBattery() {
  if (!fd_) return;
  (void)send(destroy_event());
}

std::expected<void, std::string> VirtualBattery::send(const uhid_event& event) {
  for (;;) {
    // uhid takes each message whole, with one write.
    const ssize_t written = socket_ ? ::send(fd_.get(), &event, sizeof event, MSG_NOSIGNAL)
                                    : ::write(fd_.get(), &event, sizeof event);
    if (written == static_cast<ssize_t>(sizeof event)) return {};
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(system_failure("uhid write"));
    return std::unexpected(std::string("uhid write: cut short"));
  }
}

std::expected<void, std::string> VirtualBattery::update(const State& state) {
  const auto report = input_report(state);
  if (!started_ || !report) return {};
  return send(input_event(*report));
}

std::expected<void, std::string> VirtualBattery::process(const State& state) {
  for (;;) {
    uhid_event event;
    const ssize_t n = ::read(fd_.get(), &event, sizeof event);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};
    if (n < 0) return std::unexpected(system_failure("uhid read"));
    if (n == 0) return std::unexpected(std::string("uhid read: end of file"));
    if (static_cast<std::size_t>(n) < sizeof event.type) continue;
    switch (event.type) {
      case UHID_START:
        started_ = true;
        if (auto sent = update(state); !sent) return sent;
        break;
      case UHID_GET_REPORT:
        if (auto sent = send(get_report_reply(event, state)); !sent) return sent;
        // The kernel asks only while no input report has given it the
        // level; one sent while it probes the device is lost, so send it
        // again.
        if (auto sent = update(state); !sent) return sent;
        break;
      case UHID_SET_REPORT:
        if (auto sent = send(set_report_reply(event)); !sent) return sent;
        break;
      default:  // UHID_STOP, UHID_OPEN, UHID_CLOSE, UHID_OUTPUT: the LED
        break;
    }
  }
}

}  // namespace Veltrac::upower
