/*
 * Runs Veltrac as a child and carries its output through the companion's poll loop. After start(),
 * each round poll_set() names what to wait for and on_poll() acts on it: signals, then reads, then
 * writes, then a failed standard output. read() gives the bytes to a sink first and to the line
 * handlers after. The run has ended once status_ is set and both pipes are closed.
 */
#include "relay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "journal.h"
#include "lines.h"

namespace Veltrac::companion {
namespace {

// The slots of the poll array, shared by poll_set() and on_poll(); their count must equal
// Relay::FDS.
enum { SIGNALS, OUTPUT, ERRORS, STDOUT, STDERR };

}  // namespace

Relay::Relay(Signals& signals, Sink& out, Sink& err, OnLine on_output, OnLine on_error)
    : signals_(signals),
      out_(out),
      err_(err),
      output_{Fd(), {}, out, std::move(on_output)},
      errors_{Fd(), {}, err, std::move(on_error)} {}

std::expected<void, std::string> Relay::start() {
  const auto self = own_path();
  if (!self) return std::unexpected(self.error());
  // The + 1 keeps the slash: /usr/bin/name gives /usr/bin/Veltrac.
  const std::string veltrac = self->substr(0, self->rfind('/') + 1) + "Veltrac";
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  // The write ends move into spawn() and are closed here with its arguments; one left open would
  // keep end of file from the read ends.
  auto child = Child::spawn(veltrac, std::move(out->write), std::move(err->write), signals_);
  if (!child) return std::unexpected(child.error());
  // Members change only after each step has succeeded, so a failed start() leaves the relay as it
  // was.
  child_.emplace(std::move(*child));
  output_.pipe = std::move(out->read);
  errors_.pipe = std::move(err->read);
  return {};
}

void Relay::stop() const {
  if (child_) child_->send_signal(SIGTERM);
}

void Relay::clear() {
  child_.reset();
  status_.reset();
}

void Relay::end_without_run(int wait_status) {
  if (!child_ && !status_) status_ = wait_status;
}

void Relay::poll_set(pollfd* fds) const {
  const auto reading = [](const Stream& s) -> short {
    // A full sink pauses its pipe; Veltrac then waits in its own write once the pipe is full.
    return s.pipe && !s.sink.full() ? POLLIN : 0;
  };
  const auto writing = [](const Sink& s) -> short { return s.waiting() ? POLLOUT : 0; };
  fds[SIGNALS] = {signals_.fd(), POLLIN, 0};
  fds[OUTPUT] = {output_.pipe.get(), reading(output_), 0};
  fds[ERRORS] = {errors_.pipe.get(), reading(errors_), 0};
  fds[STDOUT] = {out_.fd(), writing(out_), 0};
  fds[STDERR] = {err_.fd(), writing(err_), 0};
  // poll() skips a negative descriptor. With no events asked it would still report a hangup, and
  // the loop would spin on a paused pipe.
  for (std::size_t i = 0; i < FDS; ++i)
    if (!fds[i].events) fds[i].fd = -1;
}

void Relay::on_poll(const pollfd* fds) {
  if (fds[SIGNALS].revents) {
    while (const auto signal = signals_.next()) {
      if (*signal == SIGCHLD) {
        if (!status_ && child_) status_ = child_->try_reap();
      } else {
        if (child_)
          child_->send_signal(*signal);
        else
          end_without_run(*signal);  // killed by it, as a run would be
        terminating_ = true;
      }
    }
  }
  // Standard output first: a line there comes before any of Veltrac's
  // later lines on standard error.
  if (fds[OUTPUT].revents) read(output_);
  if (fds[ERRORS].revents && !out_.failure()) read(errors_);
  if (fds[STDOUT].revents) out_.flush();
  if (fds[STDERR].revents) err_.flush();
  if (!output_failed_ && out_.failure()) {
    // The end Veltrac makes when its own standard output fails.
    output_failed_ = true;
    stop();
    // With no child this status only marks the end: result() gives 101 whatever it is.
    if (!child_) end_without_run(0);
    output_.pipe.reset();
    errors_.pipe.reset();
    err_.write(log_line(Priority::Error,
                        std::string(lines::STDOUT_FAILURE) + std::strerror(*out_.failure())));
  }
}

void Relay::read(Stream& stream) {
  if (!stream.pipe) return;
  char buffer[65536];
  const ssize_t n = ::read(stream.pipe.get(), buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  // End of file and a failed read both close the pipe, which ended() waits for.
  if (n <= 0) {
    stream.lines.finish(stream.on_line);
    stream.pipe.reset();
    return;
  }
  const std::string_view bytes(buffer, static_cast<std::size_t>(n));
  stream.sink.write(bytes);
  // The handlers do not get bytes that arrive once standard output has failed.
  if (out_.failure()) return;
  stream.lines.feed(bytes, stream.on_line);
}

int end_like(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  const int signal = WTERMSIG(wait_status);
  // The signal must have its default action and be unblocked, or raise() would have no effect or
  // leave it pending.
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Reached only if the signal did not end the process: 128 + 15 = 143 for SIGTERM.
  return 128 + signal;
}

int Relay::result() const { return output_failed_ ? W_EXITCODE(101, 0) : status_.value_or(0); }

}  // namespace Veltrac::companion
