// Veltrac-notify: runs the Veltrac beside it, passes its output through
// unchanged and tells the desktop about the headset's events.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bus.h"
#include "notifier.h"
#include "output.h"
#include "policy.h"
#include "process.h"
#include "relay.h"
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

// The poll timeout for a deadline on CLOCK_MONOTONIC; none for UINT64_MAX.
std::optional<timespec> timeout_until(std::uint64_t deadline) {
  if (deadline == UINT64_MAX) return std::nullopt;
  const std::uint64_t now = monotonic_usec();
  const std::uint64_t wait = deadline > now ? deadline - now : 0;
  return timespec{static_cast<time_t>(wait / 1'000'000),
                  static_cast<long>(wait % 1'000'000 * 1'000)};
}

// Runs Veltrac to its end, everything in one loop that never blocks: the
// run (the child's pipes, the companion's own standard output and error, the
// signals) and the bus. Its wait status; an exit status of 101 when the
// companion's own standard output failed.
std::expected<int, std::string> run() {
  auto signals = Signals::block();
  if (!signals) return std::unexpected(signals.error());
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
  const auto show = [&](std::optional<Notification> notification) {
    if (notification) notifier.show(std::move(*notification));
  };
  Relay relay(
      *signals, standard_output, standard_error,
      [&](std::string_view line, bool cut) {
        show(policy.output_line(line, cut));
        state.update(policy.state());
      },
      [&](std::string_view line, bool cut) { policy.error_line(line, cut); });
  if (auto started = relay.start(); !started) return std::unexpected(started.error());

  std::uint64_t grace_end = 0;  // set once the run's lines are all read
  for (;;) {
    if (relay.killed()) break;
    if (relay.ended()) {
      if (!grace_end) {
        const int status = *relay.status();
        const auto notification = policy.exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (!relay.output_failed() && WIFEXITED(status)) show(notification);
        state.update(policy.state());
        grace_end = monotonic_usec() + GRACE_USEC;
      }
      if (relay.flushed() && ((notifier.idle() && bus.flushed()) || monotonic_usec() >= grace_end))
        break;
    }

    std::array<pollfd, Relay::FDS + 1> fds{};
    relay.poll_set(fds.data());
    pollfd& bus_fd = fds[Relay::FDS];
    bus_fd = {bus.fd(), bus.events(), 0};
    if (!bus_fd.events) bus_fd.fd = -1;
    std::uint64_t deadline = bus.deadline();
    if (grace_end) deadline = std::min(deadline, grace_end);
    const auto timeout = timeout_until(deadline);
    if (::ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll failed"));
    }
    relay.on_poll(fds.data());
    bus.process();
    if (tray) {
      tray->show(state.owner());
      tray->update(policy.state());
    }
  }
  return relay.result();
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
  return Veltrac::notify::end_like(*status);
}
