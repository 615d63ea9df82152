#include "output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Veltrac {
namespace {

constexpr std::size_t MAX_PIECES = 8;
// A line up to this size is gathered into one buffer and written with
// write(2), which costs less than writev; a longer one is written from its
// pieces.
constexpr std::size_t SHORT_LINE = 256;

// Writes the bytes, going on after a partial write; returns 0 or the errno
// of the failed call.
int write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Writes all of the parts with writev, going on after a partial write;
// returns 0 or the errno of the failed call.
int writev_all(int fd, iovec* next, std::size_t count) noexcept {
  while (count > 0) {
    const ssize_t written = ::writev(fd, next, static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return 0;
}

// Writes the pieces and a newline from where they are, with writev.
int writev_line(int fd, std::initializer_list<std::string_view> pieces) noexcept {
  if (pieces.size() > MAX_PIECES) std::abort();  // a fault of the caller
  std::array<iovec, MAX_PIECES + 1> parts{};
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
  }
  static constexpr char newline = '\n';
  parts[count++] = {const_cast<char*>(&newline), 1};
  return writev_all(fd, parts.data(), count);
}

// Writes the pieces and a newline with as few calls as the descriptor
// allows; returns 0 or the errno of the failed call.
int write_line(int fd, std::initializer_list<std::string_view> pieces) noexcept {
  char line[SHORT_LINE];
  char* end = line;
  for (std::string_view piece : pieces) {
    if (piece.size() >= static_cast<std::size_t>(line + sizeof line - end)) return writev_line(fd, pieces);
    end = std::copy(piece.begin(), piece.end(), end);
  }
  *end++ = '\n';
  return write_all(fd, line, static_cast<std::size_t>(end - line));
}

}  // namespace

PrintResult print_line(std::initializer_list<std::string_view> pieces) {
  if (int error = write_line(STDOUT_FILENO, pieces); error != 0) {
    return std::unexpected(StdoutFailure{error});
  }
  return {};
}

void print_error_line(std::initializer_list<std::string_view> pieces) noexcept {
  (void)write_line(STDERR_FILENO, pieces);
}

void prepare_standard_streams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open returns the lowest free descriptor, which is this one.
      (void)::open("/dev/null", O_RDWR);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace Veltrac
