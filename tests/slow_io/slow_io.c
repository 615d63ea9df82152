// A stand-in for write(2) and ppoll(2), preloaded (LD_PRELOAD) into the
// program that SLOW_IO_PROGRAM names (its short name):
//   SLOW_IO_WRITE_BYTES=N  on a pipe, each write takes at most N bytes, and
//                          on a non-blocking one every other write is refused
//                          with EAGAIN, as a full pipe would;
//   SLOW_IO_POLL_MS=N      each ppoll first sleeps N ms, so that what other
//                          processes write meanwhile is all there when it
//                          looks.
// Every other process, and every other descriptor, works as usual.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int chosen = -1;  // this process is the program named: 1, not: 0
static size_t write_bytes;
static long poll_ms;
static unsigned writes;

static int is_chosen(void) {
  if (chosen < 0) {
    const char* name = getenv("SLOW_IO_PROGRAM");
    chosen = name && strcmp(name, program_invocation_short_name) == 0;
    const char* bytes = getenv("SLOW_IO_WRITE_BYTES");
    if (bytes && atol(bytes) > 0) write_bytes = (size_t)atol(bytes);
    const char* ms = getenv("SLOW_IO_POLL_MS");
    if (ms && atol(ms) > 0) poll_ms = atol(ms);
  }
  return chosen;
}

ssize_t write(int fd, const void* data, size_t size) {
  struct stat status;
  if (is_chosen() && write_bytes && size > 0 && fstat(fd, &status) == 0 &&
      S_ISFIFO(status.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) && writes++ % 2 == 1) {
      errno = EAGAIN;
      return -1;
    }
    if (size > write_bytes) size = write_bytes;
  }
  return syscall(SYS_write, fd, data, size);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  if (is_chosen() && poll_ms) {
    const struct timespec pause = {poll_ms / 1000, poll_ms % 1000 * 1000000};
    nanosleep(&pause, NULL);
  }
  return (int)syscall(SYS_ppoll, fds, count, timeout, mask, _NSIG / 8);
}
