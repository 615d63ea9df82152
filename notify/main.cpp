// Veltrac-notify: runs the Veltrac beside it, passes its output through
// unchanged and tells the desktop about the headset's events.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bus.h"
#include "lines.h"
#include "notifier.h"
#include "output.h"
#include "policy.h"
#include "process.h"
#include "settings.h"
#include "sink.h"
#include "state.h"
#include "tray.h"

namespace Veltrac::notify {
namespace {

constexpr std::string_view HELP =
    "Usage: Veltrac-notify [--help | --version]\n"
    "Runs Veltrac, the program in the same directory, and copies its output\n"
    "unchanged; sends desktop notifications for a low battery, the charger,\n"
    "the microphone, the headset unplugged and a headset that cannot be opened.\n"
    "Ends with Veltrac's exit status. See Veltrac-notify(1).\n";
constexpr std::string_view VERSION = "Veltrac-notify " VELTRAC_VERSION "\n";

// After Veltrac's end, how long a notification not yet answered may keep
// the companion.
constexpr std::uint64_t GRACE_USEC = 500'000;

// One of the child's output pipes, the lines read from it so far, and where
// its bytes go.
struct Stream {
  Fd pipe;
  LineSplitter lines;
  Sink& sink;
};

// The poll timeout for a deadline on CLOCK_MONOTONIC; none for UINT64_MAX.
std::optional<timespec> timeout_until(std::uint64_t deadline) {
  if (deadline == UINT64_MAX) return std::nullopt;
  const std::uint64_t now = monotonic_usec();
  const std::uint64_t wait = deadline > now ? deadline - now : 0;
  return timespec{static_cast<time_t>(wait / 1'000'000),
                  static_cast<long>(wait % 1'000'000 * 1'000)};
}

// Runs Veltrac to its end, everything in one loop that never blocks: the
// child's pipes, the companion's own standard output and error, the signals
// and the bus. Its wait status; an exit status of 101 when the companion's
// own standard output failed.
std::expected<int, std::string> run() {
  const auto self = own_path();
  if (!self) return std::unexpected(self.error());
  const std::string veltrac = self->substr(0, self->rfind('/') + 1) + "Veltrac";

  auto signals = Signals::block();
  if (!signals) return std::unexpected(signals.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto child = Child::spawn(veltrac, std::move(out->write), std::move(err->write), *signals);
  if (!child) return std::unexpected(child.error());

  Sink standard_output(STDOUT_FILENO);
  Sink standard_error(STDERR_FILENO);
  Bus bus;
  Notifier notifier(bus, [&](std::string_view why) {
    standard_error.write(std::string("Veltrac-notify: cannot send a desktop notification (") +
                         std::string(why) +
                         "); the output goes on unchanged, and later events try again\n");
  });
  StateService state(bus, [&] {
    standard_error.write(std::string("Veltrac-notify: another program owns ") + BUS_NAME +
                         " on the session bus; this one goes on notifying, without the "
                         "headset's state on the bus or a tray item\n");
  });
  // The state service needs the connection from the start; without a bus it
  // says nothing, and tries again later.
  (void)bus.open();
  auto settings = load_settings(settings_path());
  for (const std::string& warning : settings.warnings)
    standard_error.write("Veltrac-notify: " + warning + "\n");
  std::optional<TrayItem> tray;
  if (settings.settings.tray) tray.emplace(bus);
  Policy policy(std::move(settings.settings));
  Stream output{std::move(out->read), {}, standard_output};
  Stream errors{std::move(err->read), {}, standard_error};
  const auto show = [&](std::optional<Notification> notification) {
    if (notification) notifier.show(std::move(*notification));
  };

  std::optional<int> status;    // Veltrac's wait status, once reaped
  bool terminating = false;     // a termination signal was passed on
  bool output_failed = false;   // the companion's standard output
  std::uint64_t grace_end = 0;  // set once the run's lines are all read
  for (;;) {
    if (status && terminating) break;
    if (status && !output.pipe && !errors.pipe) {
      if (!grace_end) {
        const auto notification = policy.exited(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1);
        if (!output_failed && WIFEXITED(*status)) show(notification);
        state.update(policy.state());
        grace_end = monotonic_usec() + GRACE_USEC;
      }
      if (!standard_output.waiting() && !standard_error.waiting() &&
          ((notifier.idle() && bus.flushed()) || monotonic_usec() >= grace_end))
        break;
    }

    enum { SIGNALS, OUTPUT, ERRORS, STDOUT, STDERR, BUS, COUNT };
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
    fds[BUS] = {bus.fd(), bus.events(), 0};
    for (pollfd& fd : fds)
      if (!fd.events) fd.fd = -1;
    std::uint64_t deadline = bus.deadline();
    if (grace_end) deadline = std::min(deadline, grace_end);
    const auto timeout = timeout_until(deadline);
    if (::ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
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
        }
      }
    }
    // Standard output first: a line there comes before any of Veltrac's
    // later lines on standard error.
    for (Stream* stream : {&output, &errors}) {
      if (!stream->pipe || !fds[stream == &output ? OUTPUT : ERRORS].revents) continue;
      char buffer[65536];
      const ssize_t n = ::read(stream->pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const auto on_line = [&](std::string_view line, bool cut) {
        if (stream == &output) {
          show(policy.output_line(line, cut));
          state.update(policy.state());
        } else {
          policy.error_line(line, cut);
        }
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
      child->send_signal(SIGTERM);
      output.pipe.reset();
      errors.pipe.reset();
      standard_error.write(std::string(lines::STDOUT_FAILURE) +
                           std::strerror(*standard_output.failure()) + "\n");
    }
    bus.process();
    if (tray) {
      tray->show(state.owner());
      tray->update(policy.state());
    }
  }
  if (output_failed) return W_EXITCODE(101, 0);
  return *status;
}

}  // namespace
}  // namespace Veltrac::notify

int main(int argc, char** argv) {
  Veltrac::prepare_standard_streams();
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argument == "--help") return Veltrac::print_text(Veltrac::notify::HELP) ? 0 : 101;
    if (argument == "--version") return Veltrac::print_text(Veltrac::notify::VERSION) ? 0 : 101;
    Veltrac::print_error_line(
        {"Veltrac-notify: unknown argument '", argument, "'; try 'Veltrac-notify --help'"});
    return 2;
  }
  const auto status = Veltrac::notify::run();
  if (!status) {
    Veltrac::print_error_line({"Veltrac-notify: ", status.error()});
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
