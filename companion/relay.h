// One run of the Veltrac beside a companion, relayed from the companion's
// event loop without ever blocking it: Veltrac's standard output and error
// go on unchanged to the companion's own and, line by line, to the
// companion's handlers; a termination signal is passed on to Veltrac; and
// when the companion's standard output fails, the run ends as Veltrac's own
// would.
#pragma once

#include <poll.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "events.h"
#include "process.h"
#include "sink.h"

namespace Veltrac::companion {

class Relay {
 public:
  // Takes a line of Veltrac's (without its newline); cut as LineSplitter
  // says.
  using OnLine = std::function<void(std::string_view line, bool cut)>;
  // How many descriptors poll_set fills in.
  static constexpr std::size_t FDS = 5;

  // The signals, handled for the companion's life, and the companion's own
  // standard output and error; all outlive the relay.
  Relay(Signals& signals, Sink& out, Sink& err, OnLine on_output, OnLine on_error);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Starts the Veltrac in the companion's own directory.
  std::expected<void, std::string> start();
  // Ends the run with SIGTERM for a reason of the companion's that is no
  // termination of its own: the run then ends as Veltrac's ends.
  void stop() const;
  // Forgets a run that has ended, so that start() can make another.
  // Meanwhile there is no run: a termination signal ends the companion by
  // itself.
  void clear();
  // With no run, the companion ends with this wait status.
  void end_without_run(int wait_status);
  // A run was started and not cleared.
  bool started() const { return child_.has_value(); }

  // The descriptors and events to wait for, into fds[0] to fds[FDS - 1]
  // (-1 for none), and what poll found on them.
  void poll_set(pollfd* fds) const;
  void on_poll(const pollfd* fds);

  // A termination signal was passed on, or the companion's standard output
  // failed: the run is ending.
  bool stopping() const { return terminating_ || output_failed_; }
  // Veltrac was reaped after a termination signal: nothing more is waited
  // for.
  bool killed() const { return status_ && terminating_; }
  // Veltrac has ended and all it printed has been read.
  bool ended() const { return status_ && !output_.pipe && !errors_.pipe; }
  // All of it has been written on, too.
  bool flushed() const { return !out_.waiting() && !err_.waiting(); }
  bool output_failed() const { return output_failed_; }
  // Veltrac's wait status, once reaped.
  std::optional<int> status() const { return status_; }
  // The run's wait status: Veltrac's, or an exit status of 101 when the
  // companion's own standard output failed. Once killed() or ended().
  int result() const;

 private:
  // One of Veltrac's output pipes, the lines read from it so far, where its
  // bytes go and who takes its lines.
  struct Stream {
    Fd pipe;
    LineSplitter lines;
    Sink& sink;
    OnLine on_line;
  };

  void read(Stream& stream);

  Signals& signals_;
  Sink& out_;
  Sink& err_;
  Stream output_;
  Stream errors_;
  std::optional<Child> child_;
  std::optional<int> status_;
  bool terminating_ = false;
  bool output_failed_ = false;
};

// The companion's own end for a run's wait status: the exit status it gives,
// or, for a Veltrac killed by a signal, the companion killed by the same one.
int end_like(int wait_status);

}  // namespace Veltrac::companion
