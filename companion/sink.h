// One of the companion's own output streams, written from the event loop
// without ever blocking it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace Veltrac::companion {

// Bytes for one descriptor (standard output or error), written as far as the
// descriptor takes them now; the rest waits in a buffer for the loop to find
// the descriptor writable (POLLOUT). A pipe, a FIFO or a terminal is written
// through a non-blocking open file description of its own, so that the
// caller's (a shell's terminal) keeps its flags; a socket is written with
// MSG_DONTWAIT; a file or another device, which never keeps a writer
// waiting, as it is.
class Sink {
 public:
  // Above this much waiting, the loop stops reading what it passes on, so
  // that a stalled reader holds up the writer instead of filling memory.
  static constexpr std::size_t LIMIT = 64 * 1024;

  explicit Sink(int fd);

  // Takes the bytes and writes what it can now; nothing once it has failed.
  void write(std::string_view bytes);
  // The descriptor is writable: writes more of what waits.
  void flush();

  int fd() const { return own_ ? own_.get() : fd_; }
  bool waiting() const { return !buffer_.empty() && !failure_; }
  bool full() const { return buffer_.size() - written_ >= LIMIT; }
  // The errno of the write that failed; nothing is written after it.
  std::optional<int> failure() const { return failure_; }

 private:
  enum class Kind { Plain, Socket };

  Fd own_;  // the non-blocking open file description, when there is one
  int fd_;
  Kind kind_ = Kind::Plain;
  std::string buffer_;
  std::size_t written_ = 0;  // of buffer_
  std::optional<int> failure_;
};

}  // namespace Veltrac::companion
