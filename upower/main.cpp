// Veltrac-upower: runs the Veltrac beside it, passes its output through
// unchanged and mirrors the headset's battery into the kernel as a virtual
// HID battery, which UPower and the desktops list as their own.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "battery.h"
#include "command_line.h"
#include "device.h"
#include "events.h"
#include "journal.h"
#include "output.h"
#include "process.h"
#include "relay.h"
#include "sink.h"

namespace Veltrac::upower {
namespace {

using companion::LineSplitter;
using companion::Sink;

// The system's os-release(5), as far as its first 64 KiB.
std::string read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto file = companion::read_file(path, 65536)) return std::move(file->text);
  return {};
}

constexpr std::string_view HELP =
    "Usage: Veltrac-upower [--create auto|always] [--uhid PATH]\n"
    "       Veltrac-upower --help | --version\n"
    "Runs Veltrac, the program in the same directory, and copies its output\n"
    "unchanged; keeps the headset's battery level and charging state in a\n"
    "virtual HID battery device through uhid, for UPower and the desktops.\n"
    "  --create auto    the default: on Debian 12, whose upower would list the\n"
    "                   device as a keyboard, end at once, without a device\n"
    "  --create always  the device on Debian 12 too\n"
    "  --uhid PATH      the uhid device (default /dev/uhid)\n"
    "  -h, --help       this help\n"
    "  -V, --version    the version\n"
    "Ends with Veltrac's exit status. See Veltrac-upower(1).\n";
constexpr std::string_view VERSION = "Veltrac-upower " VELTRAC_VERSION "\n";

struct Settings {
  Create create = Create::Auto;
  std::string uhid = "/dev/uhid";
};

// Runs Veltrac to its end, everything in one loop that never blocks: the
// run (the child's pipes, the companion's own standard output and error, the
// signals) and uhid. Its wait status; an exit status of 101 when the
// companion's own standard output failed.
std::expected<int, std::string> run(const Settings& settings) {
  auto signals = companion::Signals::block();
  if (!signals) return std::unexpected(signals.error());
  Sink standard_output(STDOUT_FILENO);
  Sink standard_error(STDERR_FILENO);
  companion::EventReader reader;
  State state;
  bool warned = false;  // the one warning about the device
  std::optional<VirtualBattery> device;
  const auto warn = [&](std::string_view text) {
    if (std::exchange(warned, true)) return;
    standard_error.write(
        companion::log_line(companion::Priority::Warning, "Veltrac-upower: " + std::string(text)));
  };
  const auto device_failed = [&](const std::string& why) {
    device.reset();
    warn("the battery device failed (" + why +
         "); the output goes on unchanged, and later events try again");
  };
  // Set once the relay exists; a run that is ending (a signal, a failed
  // output) creates no device again.
  const companion::Relay* ending = nullptr;
  const auto on_output_line = [&](std::string_view line, bool cut) {
    const auto event = reader.line(line, cut);
    if (reader.read_failed()) {
      device.reset();  // the headset is gone
      return;
    }
    if (!event) return;
    const auto next = after(state, *event);
    if (!next) return;
    state = *next;
    if (ending->stopping()) return;
    if (!device) {
      auto created = VirtualBattery::create(settings.uhid);
      if (!created) {
        warn("cannot create the battery device (" + created.error() +
             "); the output goes on unchanged, and later events try again");
        return;
      }
      device.emplace(std::move(*created));
    }
    if (auto updated = device->update(state); !updated) device_failed(updated.error());
  };
  companion::Relay relay(*signals, standard_output, standard_error, on_output_line,
                         [](std::string_view, bool) {});
  ending = &relay;
  if (auto started = relay.start(); !started) return std::unexpected(started.error());

  while (!relay.killed() && !(relay.ended() && relay.flushed())) {
    std::array<pollfd, companion::Relay::FDS + 1> fds{};
    relay.poll_set(fds.data());
    pollfd& uhid = fds[companion::Relay::FDS];
    uhid = {device ? device->fd() : -1, static_cast<short>(device ? POLLIN : 0), 0};
    if (::ppoll(fds.data(), fds.size(), nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll failed"));
    }
    // The kernel's questions first: a reader of the power supply waits for
    // the answer.
    if (device && uhid.revents) {
      if (auto processed = device->process(state); !processed) device_failed(processed.error());
    }
    relay.on_poll(fds.data());
    if (relay.stopping()) device.reset();
  }
  device.reset();
  return relay.result();
}

}  // namespace
}  // namespace Veltrac::upower

int main(int argc, char** argv) {
  using namespace Veltrac::upower;
  Veltrac::prepare_standard_streams();
  Settings settings;
  const Veltrac::companion::Option options[] = {
      {"create", "auto or always",
       [&](std::string_view value) {
         const auto create = create_setting(value);
         if (create) settings.create = *create;
         return create.has_value();
       }},
      {"uhid", "a path",
       [&](std::string_view value) {
         settings.uhid = value;
         return !value.empty();
       }},
  };
  if (const auto end = Veltrac::companion::read_command_line(
          {"Veltrac-upower", HELP, VERSION, options}, argc, argv))
    return *end;
  if (const auto uhid = check_uhid(settings.uhid); !uhid) {
    Veltrac::companion::print_log_line(Veltrac::companion::Priority::Error,
                                       "Veltrac-upower: " + uhid.error());
    return 1;
  }
  if (!creates(settings.create, read_os_release())) {
    // Not even Veltrac: the headset is left to the user's own.
    Veltrac::companion::print_log_line(
        Veltrac::companion::Priority::Info,
        "Veltrac-upower: no battery device on Debian 12, whose upower would list the headset as "
        "a keyboard; --create=always makes it");
    return 0;
  }
  const auto status = run(settings);
  if (!status) {
    Veltrac::companion::print_log_line(Veltrac::companion::Priority::Error,
                                       "Veltrac-upower: " + status.error());
    return 127;
  }
  return Veltrac::companion::end_like(*status);
}
