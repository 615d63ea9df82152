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
#include <utility>

#include "bus.h"
#include "clock.h"
#include "command_line.h"
#include "escape.h"
#include "history_log.h"
#include "journal.h"
#include "notifier.h"
#include "output.h"
#include "policy.h"
#include "process.h"
#include "relay.h"
#include "seat.h"
#include "settings.h"
#include "sink.h"
#include "state.h"
#include "status_text.h"
#include "tray.h"

namespace Veltrac::notify {

using companion::end_like;
using companion::log_line;
using companion::monotonic_usec;
using companion::Priority;
using companion::Relay;
using companion::Signals;
using companion::Sink;
namespace {

constexpr std::string_view HELP =
    "Usage: Veltrac-notify [--follow-seat]\n"
    "       Veltrac-notify --help | --version\n"
    "Runs Veltrac, the program in the same directory, and copies its output\n"
    "unchanged; sends desktop notifications for a low battery, the charger,\n"
    "the microphone, the headset unplugged and a headset that cannot be opened.\n"
    "Ends with Veltrac's exit status. See Veltrac-notify(1).\n"
    "\n"
    "  --follow-seat  run Veltrac only while this user has the active session\n"
    "                 on the headset's seat, wait meanwhile, and end when the\n"
    "                 headset is unplugged (the user unit's way)\n"
    "  -h, --help     this help\n"
    "  -V, --version  the version\n";
constexpr std::string_view VERSION = "Veltrac-notify " VELTRAC_VERSION "\n";

// After Veltrac's end, how long a notification not yet answered may keep
// the companion.
constexpr std::uint64_t GRACE_USEC = 500'000;
// How long Veltrac's start waits for the bus's answer to the request for
// the name, so that a client that asks once Veltrac runs finds the state
// service; a bus that answers sooner ends the wait.
constexpr std::uint64_t NAME_WAIT_USEC = 1'000'000;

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
//
// Following the seat, a run starts only while the user has the active
// session on the headset's seat, and is ended (SIGTERM) when the user no
// longer has; the companion then waits for the next turn, with no run, and
// ends with status 0 when the headset is unplugged meanwhile.
std::expected<int, std::string> run(bool follow_seat) {
  auto signals = Signals::block();
  if (!signals) return std::unexpected(signals.error());
  std::optional<SeatWatch> seat;
  if (follow_seat) {
    auto watch = SeatWatch::open(::getuid());
    if (!watch) return std::unexpected(watch.error());
    seat.emplace(std::move(*watch));
  }
  Sink standard_output(STDOUT_FILENO);
  Sink standard_error(STDERR_FILENO);
  Bus bus;
  StateService state(bus, [&] {
    standard_error.write(log_line(
        Priority::Warning, std::string("Veltrac-notify: another program owns ") + BUS_NAME +
                               " on the session bus; this one goes on notifying and takes the "
                               "name, with the headset's state and the tray item, when that "
                               "program lets it go"));
  });
  // A notification's call follows the state its event gave.
  Notifier notifier(
      bus,
      [&](std::string_view why) {
        standard_error.write(log_line(
            Priority::Warning, std::string("Veltrac-notify: cannot send a desktop notification (") +
                                   std::string(why) +
                                   "); the output goes on unchanged, and later events try again"));
      },
      [&] { state.announce_now(); });
  // The state service needs the connection from the start; without a bus it
  // says nothing, and tries again later.
  (void)bus.open();
  auto settings = load_settings(settings_path());
  for (const std::string& warning : settings.warnings)
    standard_error.write(log_line(Priority::Warning, "Veltrac-notify: " + warning));
  std::optional<TrayItem> tray;
  if (settings.settings.tray) tray.emplace(bus);
  const Settings chosen = settings.settings;
  Policy policy(std::move(settings.settings));
  HistoryLog history(companion::history_path(), [&](std::string_view why) {
    standard_error.write(log_line(Priority::Warning, "Veltrac-notify: " + std::string(why)));
  });
  // The state with the time left, on the bus; the battery notification
  // tells the time left too.
  const auto publish = [&] { state.update(history.observe(policy.state())); };
  // A low-battery warning goes as soon as it no longer holds, before the
  // notification of the same line, if any: critical ones stay on screen
  // until closed.
  const auto close_void_warning = [&] {
    if (!policy.battery_warning_holds()) notifier.close(Slot::Battery);
  };
  const auto show = [&](std::optional<Notification> notification) {
    close_void_warning();
    if (!notification) return;
    if (const auto left = companion::time_left_words(state.state());
        notification->slot == Slot::Battery && !left.empty())
      notification->body += (notification->body.empty() ? "" : ", ") + left;
    notifier.show(std::move(*notification));
  };
  // A reading that brings no notification is taken into the history and
  // the state once a turn, the last of the turn's: a burst of reports costs
  // one record a turn. A notification or the headset gone is taken at once,
  // after the reading before it.
  std::optional<HeadsetState> unpublished;
  const auto record_unpublished = [&] {
    if (unpublished) history.observe(*std::exchange(unpublished, std::nullopt));
  };
  Relay relay(
      *signals, standard_output, standard_error,
      [&](std::string_view line, bool cut) {
        auto notification = policy.output_line(line, cut);
        if (!notification && policy.state().connected) {
          unpublished = policy.state();
          // The charger's line gives no notification when they are switched off.
          close_void_warning();
          return;
        }
        record_unpublished();
        publish();
        show(std::move(notification));
      },
      [&](std::string_view line, bool cut) { policy.error_line(line, cut); });
  // What changed goes on the bus once a turn, each change held back while
  // the bus has not taken the last one.
  const auto announce = [&] {
    if (std::exchange(unpublished, std::nullopt)) publish();
    state.announce();
    history.own(state.owner());
    if (!tray) return;
    tray->show(state.owner());
    tray->update(state.state());
    tray->announce();
  };
  // Veltrac starts once the name is known to be this companion's or
  // another's, or the wait for the answer is over.
  const std::uint64_t name_wait_end = monotonic_usec() + NAME_WAIT_USEC;
  const auto may_start = [&] { return !state.asking() || monotonic_usec() >= name_wait_end; };
  bool begun = false;  // a run was started

  std::uint64_t grace_end = 0;  // set once the run's lines are all read
  bool stopped = false;         // the run was ended for the seat
  bool told = false;            // the wait was said
  for (;;) {
    if (!seat && !begun && may_start()) {
      if (auto started = relay.start(); !started) return std::unexpected(started.error());
      begun = true;
    }
    if (seat && !relay.stopping() && !relay.status()) {
      if (!relay.started() && !seat->plugged()) {
        standard_error.write(
            log_line(Priority::Info, std::string("Veltrac-notify: no headset at ") + HEADSET_LINK +
                                         "; nothing to wait for"));
        relay.end_without_run(0);
      } else if (!relay.started() && seat->active()) {
        if (may_start()) {
          if (auto started = relay.start(); !started) return std::unexpected(started.error());
          begun = true;
          told = false;
        }
      } else if (!relay.started() && !told) {
        standard_error.write(log_line(
            Priority::Info, "Veltrac-notify: waiting for an active session of this user on " +
                                companion::escaped(seat->seat())));
        told = true;
      } else if (relay.started() && !stopped && !seat->active()) {
        relay.stop();
        stopped = true;
      }
    }
    if (relay.killed()) {
      // The companion's end closes the warning too, as nothing would later:
      // it waits a moment for the close to be written out, and for the answer
      // that names the warning if that has not come yet.
      if (!grace_end) {
        notifier.close(Slot::Battery);
        grace_end = monotonic_usec() + GRACE_USEC;
      }
      if ((bus.flushed() && !notifier.closing()) || monotonic_usec() >= grace_end) break;
    } else if (relay.ended()) {
      // A run ended for the seat, or refused once the user was no longer
      // the active one: the companion waits, with a state of nothing known.
      const int status = *relay.status();
      if (seat && relay.started() && !relay.stopping() && !grace_end &&
          (stopped || !seat->active()) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        relay.clear();
        stopped = false;
        record_unpublished();
        policy = Policy(chosen);
        notifier.close(Slot::Battery);
        publish();
        continue;
      }
      if (!grace_end) {
        const auto notification = policy.exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        record_unpublished();
        publish();
        show(!relay.output_failed() && WIFEXITED(status) ? notification : std::nullopt);
        grace_end = monotonic_usec() + GRACE_USEC;
      }
      announce();
      if (relay.flushed() && ((notifier.idle() && bus.flushed()) || monotonic_usec() >= grace_end))
        break;
    }

    std::array<pollfd, Relay::FDS + 2> fds{};
    relay.poll_set(fds.data());
    pollfd& bus_fd = fds[Relay::FDS];
    bus_fd = {bus.fd(), bus.events(), 0};
    if (!bus_fd.events) bus_fd.fd = -1;
    pollfd& seat_fd = fds[Relay::FDS + 1];
    seat_fd = {seat ? seat->fd() : -1, POLLIN, 0};
    std::uint64_t deadline = bus.deadline();
    if (grace_end) deadline = std::min(deadline, grace_end);
    if (seat) deadline = std::min(deadline, seat->deadline());
    if (!begun) deadline = std::min(deadline, name_wait_end);
    const auto timeout = timeout_until(deadline);
    if (::ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll failed"));
    }
    relay.on_poll(fds.data());
    if (seat && seat_fd.revents) seat->process();
    bus.process();
    announce();
  }
  return relay.result();
}

}  // namespace
}  // namespace Veltrac::notify

int main(int argc, char** argv) {
  Veltrac::prepare_standard_streams();
  bool follow_seat = false;
  const Veltrac::companion::Option options[] = {
      {"follow-seat", "", [&](std::string_view) { return follow_seat = true; }},
  };
  if (const auto end = Veltrac::companion::read_command_line(
          {"Veltrac-notify", Veltrac::notify::HELP, Veltrac::notify::VERSION, options}, argc, argv))
    return *end;
  const auto status = Veltrac::notify::run(follow_seat);
  if (!status) {
    Veltrac::companion::print_log_line(Veltrac::companion::Priority::Error,
                                       "Veltrac-notify: " + status.error());
    return 127;
  }
  return Veltrac::notify::end_like(*status);
}
