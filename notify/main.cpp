// Veltrac-notify: runs the Veltrac beside it, passes its output through
// unchanged and tells the desktop about the headset's events.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bus.h"
#include "output.h"
#include "policy.h"
#include "process.h"

namespace Veltrac::notify {
namespace {

constexpr std::string_view HELP =
    "Usage: Veltrac-notify [--help | --version]\n"
    "Runs Veltrac, the program in the same directory, and copies its output\n"
    "unchanged; sends desktop notifications for a low battery, the charger,\n"
    "the microphone, the headset unplugged and a headset that cannot be opened.\n"
    "Ends with Veltrac's exit status. See Veltrac-notify(1).\n";
constexpr std::string_view VERSION = "Veltrac-notify " VELTRAC_VERSION "\n";

// The notifications side: the ids to replace in place, and the one warning.
class Desktop {
 public:
  void show(const std::optional<Notification>& notification) {
    if (!notification) return;
    const auto slot = static_cast<std::size_t>(notification->slot);
    const auto sent = notifier_.send(*notification, ids_[slot]);
    if (sent) {
      if (notification->slot != Slot::None) ids_[slot] = *sent;
    } else if (!warned_) {
      warned_ = true;
      print_error_line({"Veltrac-notify: cannot send a desktop notification (", sent.error(),
                        "); the output goes on unchanged, and later events try again"});
    }
  }

 private:
  Notifier notifier_;
  std::array<std::uint32_t, 4> ids_{};  // by Slot; Slot::None stays 0
  bool warned_ = false;
};

// One of the child's output pipes and the lines read from it so far.
struct Stream {
  Fd pipe;
  LineSplitter lines;
};

// Runs Veltrac to its end; its wait status.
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

  std::array<Stream, 2> streams{Stream{std::move(out->read), {}}, Stream{std::move(err->read), {}}};
  Stream& output = streams[0];
  Stream& errors = streams[1];
  Policy policy;
  Desktop desktop;
  const auto on_output = [&](std::string_view line) { desktop.show(policy.output_line(line)); };
  const auto on_error = [&](std::string_view line) { policy.error_line(line); };

  std::optional<int> status;
  while (!status || output.pipe || errors.pipe) {
    std::array<pollfd, 3> fds{};
    fds[0] = {signals->fd(), POLLIN, 0};
    fds[1] = {output.pipe ? output.pipe.get() : -1, POLLIN, 0};
    fds[2] = {errors.pipe ? errors.pipe.get() : -1, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("poll failed"));
    }
    if (fds[0].revents) {
      while (const auto signal = signals->next()) {
        if (*signal != SIGCHLD)
          child->send_signal(*signal);
        else if (!status)
          status = child->try_reap();
      }
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!fds[i + 1].revents) continue;
      Stream& stream = streams[i];
      char buffer[65536];
      const ssize_t n = ::read(stream.pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (&stream == &output)
          stream.lines.finish(on_output);
        else
          stream.lines.finish(on_error);
        stream.pipe.reset();
        continue;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (&stream == &errors) {
        print_error_text(bytes);
        stream.lines.feed(bytes, on_error);
      } else if (print_text(bytes)) {
        stream.lines.feed(bytes, on_output);
      } else {
        // Standard output is gone: closing the pipe makes Veltrac's next
        // line fail the same way, and Veltrac ends as it would alone.
        stream.pipe.reset();
      }
    }
  }
  if (WIFEXITED(*status)) desktop.show(policy.exited(WEXITSTATUS(*status)));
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
