/*
 * Writes the companion's own messages to standard error, with a priority prefix where the journal
 * reads it. print_log_line() gets its text from log_line(), which asks stderr_is_journal() whether
 * the prefix belongs there.
 */
#include "journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace Veltrac::companion {

bool names_stream(const char* journal_stream, dev_t device, ino_t inode) {
  if (!journal_stream) return false;
  const std::string_view text = journal_stream;
  const char* end = text.data() + text.size();
  std::uintmax_t named_device = 0, named_inode = 0;
  auto [colon, failed] = std::from_chars(text.data(), end, named_device);
  // "8:1234" passes: the first number stops at the colon and the second reaches the end. "8:",
  // "8:12x" and a number too large fail.
  if (failed != std::errc{} || colon == end || *colon != ':') return false;
  auto [last, bad] = std::from_chars(colon + 1, end, named_inode);
  if (bad != std::errc{} || last != end || colon + 1 == end) return false;
  return named_device == static_cast<std::uintmax_t>(device) &&
         named_inode == static_cast<std::uintmax_t>(inode);
}

bool stderr_is_journal() {
  static const bool journal = [] {
    struct stat status;
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    // The variable is inherited even where standard error was redirected since, so its presence
    // alone proves nothing.
    return names_stream(std::getenv("JOURNAL_STREAM"), status.st_dev, status.st_ino);
  }();
  return journal;
}

std::string log_line(Priority priority, std::string_view text) {
  std::string line;
  if (stderr_is_journal()) {
    switch (priority) {
      case Priority::Error: line = "<3>"; break;
      case Priority::Warning: line = "<4>"; break;
      case Priority::Info: line = "<6>"; break;
    }
  }
  line += text;
  line += '\n';
  return line;
}

void print_log_line(Priority priority, std::string_view text) {
  print_error_text(log_line(priority, text));
}

}  // namespace Veltrac::companion
