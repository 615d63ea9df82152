#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

namespace Veltrac {
namespace {

// A line up to this size is gathered on the stack; a longer one (only a
// failure line can be longer) on the heap.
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

// Writes the pieces and a newline with one write(2) where the descriptor
// takes it whole; returns 0 or the errno of the failed call.
int write_line(int fd, std::initializer_list<std::string_view> pieces) {
  std::size_t size = 1;
  for (std::string_view piece : pieces) size += piece.size();

  char short_line[SHORT_LINE];
  std::string long_line;
  char* line = short_line;
  if (size > sizeof short_line) {
    long_line.resize(size);
    line = long_line.data();
  }
  char* end = line;
  for (std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
  *end = '\n';
  return write_all(fd, line, size);
}

PrintResult as_result(int error) {
  if (error != 0) return std::unexpected(StdoutFailure{error});
  return {};
}

}  // namespace

PrintResult print_line(std::initializer_list<std::string_view> pieces) {
  return as_result(write_line(STDOUT_FILENO, pieces));
}

PrintResult print_text(std::string_view text) {
  return as_result(write_all(STDOUT_FILENO, text.data(), text.size()));
}

void print_error_line(std::initializer_list<std::string_view> pieces) {
  (void)write_line(STDERR_FILENO, pieces);
}

void print_error_text(std::string_view text) {
  (void)write_all(STDERR_FILENO, text.data(), text.size());
}

void prepare_standard_streams() noexcept {
  // One poll tells which of the three descriptors are closed (POLLNVAL).
  pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (::poll(standard, 3, 0) > 0) {
    for (const pollfd& descriptor : standard) {
      // open returns the lowest free descriptor, which is this one.
      if (descriptor.revents & POLLNVAL) (void)::open("/dev/null", O_RDWR);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace Veltrac
