// Veltrac-upower: runs the Veltrac beside it, passes its output through
// unchanged and mirrors the headset's battery into the kernel as a virtual
// HID battery, which UPower and the desktops list as their own.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "battery.h"
#include "device.h"
#include "events.h"
#include "lines.h"
#include "output.h"
#include "process.h"
#include "sink.h"

namespace Veltrac::upower {
namespace {

using notify::Fd;
using notify::LineSplitter;
using notify::Sink;

// The system's os-release(5), as far as its first 64 KiB.
std::string read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const Fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) continue;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < 65536 &&
           ((n = ::read(file.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  return {};
}

constexpr std::string_view HELP =
    "Usage: Veltrac-upower [--create=auto|always] [--uhid=PATH] | --help | --version\n"
    "Runs Veltrac, the program in the same directory, and copies its output\n"
    "unchanged; keeps the headset's battery level and charging state in a\n"
    "virtual HID battery device through uhid, for UPower and the desktops.\n"
    "  --create=auto    the default: on Debian 12, whose upower would list the\n"
    "                   device as a keyboard, end at once, without a device\n"
    "  --create=always  the device on Debian 12 too\n"
    "  --uhid=PATH      the uhid device (default /dev/uhid)\n"
    "Ends with Veltrac's exit status. See Veltrac-upower(1).\n";
constexpr std::string_view VERSION = "Veltrac-upower " VELTRAC_VERSION "\n";

struct Settings {
  Create create = Create::Auto;
  std::string uhid = "/dev/uhid";
};

// One of the child's output pipes, the lines read from it so far, and where
// its bytes go.
struct Stream {
  Fd pipe;
  LineSplitter lines;
  Sink& sink;
};

// Runs Veltrac to its end, everything in one loop that never blocks: the
// child's pipes, the companion's own standard output and error, the signals
// and uhid. Its wait status; an exit status of 101 when the companion's own
// standard output failed.
std::expected<int, std::string> run(const Settings& settings) {
  const auto self = notify::own_path();
  if (!self) return std::unexpected(self.error());
  const std::string veltrac = self->substr(0, self->rfind('/') + 1) + "Veltrac";

  auto signals = notify::Signals::block();
  if (!signals) return std::unexpected(signals.error());
  auto out = notify::make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = notify::make_pipe();
  if (!err) return std::unexpected(err.error());
  auto child =
      notify::Child::spawn(veltrac, std::move(out->write), std::move(err->write), *signals);
  if (!child) return std::unexpected(child.error());

  Sink standard_output(STDOUT_FILENO);
  Sink standard_error(STDERR_FILENO);
  Stream output{std::move(out->read), {}, standard_output};
  Stream errors{std::move(err->read), {}, standard_error};
  notify::EventReader reader;
  State state;
  bool warned = false;  // the one warning about the device
  bool ending = false;  // a signal or a failed output ends the run: no device again
  // Declared last, so destroyed first, whatever way the run ends.
  std::optional<VirtualBattery> device;
  const auto warn = [&](std::string_view text) {
    if (std::exchange(warned, true)) return;
    standard_error.write("Veltrac-upower: " + std::string(text) + "\n");
  };
  const auto device_failed = [&](const std::string& why) {
    device.reset();
    warn("the battery device failed (" + why +
         "); the output goes on unchanged, and later events try again");
  };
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
    if (ending) return;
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

  std::optional<int> status;   // Veltrac's wait status, once reaped
  bool terminating = false;    // a termination signal was passed on
  bool output_failed = false;  // the companion's standard output
  for (;;) {
    if (status && terminating) break;
    if (status && !output.pipe && !errors.pipe && !standard_output.waiting() &&
        !standard_error.waiting())
      break;

    enum { SIGNALS, OUTPUT, ERRORS, STDOUT, STDERR, UHID, COUNT };
    std::array<pollfd, COUNT> fds{};
    fds[SIGNALS] = {signals->fd(), POLLIN, 0};
    const auto reading = [](const Stream& s) -> short {
      return s.pipe && !s.sink.full() ? POLLIN : 0;
    };
    fds[OUTPUT] = {output.pipe.get(), reading(output), 0};
    fds[ERRORS] = {errors.pipe.get(), reading(errors), 0};
    const auto writing = [](const Sink& s) -> short { return s.waiting() ? POLLOUT : 0; };
    fds[STDOUT] = {standard_output.fd(), writing(standard_output), 0};
    fds[STDERR] = {standard_error.fd(), writing(standard_error), 0};
    fds[UHID] = {device ? device->fd() : -1, static_cast<short>(device ? POLLIN : 0), 0};
    for (pollfd& fd : fds)
      if (!fd.events) fd.fd = -1;
    if (::ppoll(fds.data(), fds.size(), nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll failed"));
    }

    if (fds[SIGNALS].revents) {
      while (const auto signal = signals->next()) {
        if (*signal == SIGCHLD) {
          if (!status) status = child->try_reap();
        } else {
          child->send_signal(*signal);
          terminating = true;
          ending = true;
          device.reset();
        }
      }
    }
    // The kernel's questions first: a reader of the power supply waits for
    // the answer.
    if (device && fds[UHID].revents) {
      if (auto processed = device->process(state); !processed) device_failed(processed.error());
    }
    // Standard output first: a line there comes before any of Veltrac's
    // later lines on standard error.
    for (Stream* stream : {&output, &errors}) {
      if (!stream->pipe || !fds[stream == &output ? OUTPUT : ERRORS].revents) continue;
      char buffer[65536];
      const ssize_t n = ::read(stream->pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const auto on_line = [&](std::string_view line, bool cut) {
        if (stream == &output) on_output_line(line, cut);
      };
      if (n <= 0) {
        stream->lines.finish(on_line);
        stream->pipe.reset();
        continue;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      stream->sink.write(bytes);
      if (standard_output.failure()) break;
      stream->lines.feed(bytes, on_line);
    }
    if (fds[STDOUT].revents) standard_output.flush();
    if (fds[STDERR].revents) standard_error.flush();
    if (!output_failed && standard_output.failure()) {
      // The end Veltrac makes when its own standard output fails.
      output_failed = true;
      ending = true;
      child->send_signal(SIGTERM);
      output.pipe.reset();
      errors.pipe.reset();
      device.reset();
      standard_error.write(std::string(lines::STDOUT_FAILURE) +
                           std::strerror(*standard_output.failure()) + "\n");
    }
  }
  device.reset();
  if (output_failed) return W_EXITCODE(101, 0);
  return *status;
}

}  // namespace
}  // namespace Veltrac::upower

int main(int argc, char** argv) {
  using namespace Veltrac::upower;
  Veltrac::prepare_standard_streams();
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return Veltrac::print_text(HELP) ? 0 : 101;
    if (argument == "--version") return Veltrac::print_text(VERSION) ? 0 : 101;
    if (argument.starts_with("--create=")) {
      if (const auto create = create_setting(argument.substr(9))) {
        settings.create = *create;
        continue;
      }
    } else if (argument.starts_with("--uhid=") && argument.size() > 7) {
      settings.uhid = argument.substr(7);
      continue;
    }
    Veltrac::print_error_line(
        {"Veltrac-upower: unknown argument '", argument, "'; try 'Veltrac-upower --help'"});
    return 2;
  }
  if (!creates(settings.create, read_os_release())) {
    // Not even Veltrac: the headset is left to the user's own.
    Veltrac::print_error_line(
        {"Veltrac-upower: no battery device on Debian 12, whose upower would list the headset as "
         "a keyboard; --create=always makes it"});
    return 0;
  }
  const auto status = run(settings);
  if (!status) {
    Veltrac::print_error_line({"Veltrac-upower: ", status.error()});
    return 127;
  }
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  // Veltrac was killed: end by the same signal.
  const int signal = WTERMSIG(*status);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  return 128 + signal;
}
