/*
 * Writes call lines to an optional log file and turns misuse into a message and an abort. log_call
 * and die each format into a fixed stack buffer, cut what does not fit and send text and newline
 * in one write. stray logs before it dies, so the log still shows the fatal call.
 */
#include "logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fake_hidapi {

namespace {

int log_fd() {
  // -2 means not tried yet and -1 means no log, so a failed open is not retried.
  static int fd = -2;
  if (fd == -2) {
    const char* path = std::getenv("FAKE_HIDAPI_LOG");
    fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }
  return fd;
}

}  // namespace

void log_call(const char* format, ...) {
  if (log_fd() < 0) return;  // formatting costs more than a whole report
  char line[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the uncut length: 300 becomes 254, and the newline replaces the terminator.
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  (void)!write(log_fd(), line, length);
}

[[noreturn]] void die(const char* format, ...) {
  char message[512];
  int length = std::snprintf(message, sizeof message, "fake_hidapi: ");
  va_list args;
  va_start(args, format);
  int rest = std::vsnprintf(message + length, sizeof message - length - 1, format, args);
  va_end(args);
  if (rest > 0) length += rest;
  if (length > static_cast<int>(sizeof message) - 2) length = sizeof message - 2;
  message[length++] = '\n';
  (void)!write(2, message, length);
  std::abort();
}

[[noreturn]] void stray(const char* name) {
  log_call("%s", name);
  die("unexpected call to %s", name);
}

void log_wide(char* out, size_t size, const wchar_t* text) {
  size_t i = 0;
  if (!text) {
    std::snprintf(out, size, "(null)");
    return;
  }
  out[i++] = '"';
  // Two places stay free for the closing quote and terminator.
  for (; *text && i + 2 < size; ++text)
    out[i++] = *text >= 0x20 && *text < 0x7F ? static_cast<char>(*text) : '?';
  out[i++] = '"';
  out[i] = '\0';
}

}  // namespace fake_hidapi
