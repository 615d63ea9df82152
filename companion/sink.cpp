/*
 * Passes bytes on to a descriptor, without waiting for a slow reader where the descriptor allows
 * that. write() appends to buffer_ and flush() sends what it can; the rest, from written_ on,
 * waits for the next call of either. The first failure is kept and ends all writing.
 */
#include "sink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace Veltrac::companion {

Sink::Sink(int fd) : fd_(fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    kind_ = Kind::Socket;
  } else if (S_ISFIFO(status.st_mode) || ::isatty(fd)) {
    // Without /proc, or for a pipe whose reader is gone (ENXIO), writes
    // block: they fail at once in the second case.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Opened anew because O_NONBLOCK belongs to the open file description: set on the inherited
    // one, it would affect every process that shares it.
    own_ = Fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
}

void Sink::write(std::string_view bytes) {
  if (failure_ || bytes.empty()) return;
  // Sent bytes are dropped only from LIMIT on, so the rest is not moved at each call.
  if (written_ >= LIMIT) {
    buffer_.erase(0, written_);
    written_ = 0;
  }
  buffer_.append(bytes);
  flush();
}

void Sink::flush() {
  while (!failure_ && written_ < buffer_.size()) {
    const char* data = buffer_.data() + written_;
    const std::size_t size = buffer_.size() - written_;
    const ssize_t n = kind_ == Kind::Socket ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                            : ::write(fd(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      failure_ = errno;
      return;
    }
    written_ += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  written_ = 0;
}

}  // namespace Veltrac::companion
