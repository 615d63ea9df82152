#include "history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "escape.h"
#include "estimate.h"

namespace Veltrac::notify {
namespace {

using companion::HISTORY_LIMIT;
using companion::history_line;

// A rewrite keeps this much of the newest lines, so that the next one comes
// only after many appends.
constexpr std::size_t KEPT_AFTER_REWRITE = HISTORY_LIMIT * 3 / 4;

// The same reading of the headset, whatever its time.
bool same_reading(const HistoryRecord& a, const HistoryRecord& b) {
  return a.tenths == b.tenths && a.charge == b.charge;
}

// Writes all of the text at the descriptor's offset; the errno of a failed
// or short write (ENOSPC for a disk that took only part of it).
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

HistoryLog::HistoryLog(std::string path, std::function<void(std::string_view)> warn, Clock clock)
    : path_(std::move(path)), warn_(std::move(warn)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  load();
}

void HistoryLog::load() {
  left_.reset();
  if (path_.empty()) return;
  auto text = companion::read_history(path_);
  if (!text) {
    records_.clear();
    return;
  }
  records_ = std::move(text->records);
}

HeadsetState HistoryLog::observe(const HeadsetState& state) {
  HeadsetState shown = state;
  if (const auto next = companion::history_record(state, clock_())) {
    // The headset gone is recorded only after a reading of this run; a
    // reading that changes nothing is not recorded.
    const bool changed = next->tenths ? records_.empty() || !same_reading(records_.back(), *next)
                                      : read_ && records_.back().tenths;
    if (changed) record(*next);
    read_ = next->tenths.has_value();
  }
  if (!state.connected) return shown;
  // Estimated again only when the records change.
  if (!left_) left_ = companion::estimate(records_);
  shown.time_to_empty = left_->to_empty;
  shown.time_to_full = left_->to_full;
  return shown;
}

void HistoryLog::own(bool owner) {
  if (owner == owner_) return;
  owner_ = owner;
  if (!owner_) return;
  // What the file holds now, and the last reading when it is not there.
  const auto unwritten = std::exchange(unwritten_, std::nullopt);
  load();
  if (unwritten && (records_.empty() || !same_reading(records_.back(), *unwritten)))
    record(*unwritten);
}

void HistoryLog::record(const HistoryRecord& record) {
  records_.push_back(record);
  left_.reset();
  if (!owner_) {
    unwritten_ = record;
    return;
  }
  write(record);
}

void HistoryLog::write(const HistoryRecord& record) {
  if (path_.empty()) return;
  if (!make_directory()) return;
  const std::string line = history_line(record);
  // Never waiting: a FIFO there that fills up fails the write instead.
  const int fd =
      ::open(path_.c_str(),
             O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("write", errno);
  struct stat status {};
  std::string text = line;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    // A last line torn by a crash or a full disk is ended first, in the
    // same write, so that it never glues onto this one.
    char last = '\n';
    if (::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n') text.insert(0, "\n");
  }
  if (static_cast<std::size_t>(status.st_size) + text.size() > HISTORY_LIMIT) {
    ::close(fd);
    rewrite();
    return;
  }
  const int error = write_all(fd, text);
  ::close(fd);
  if (error) fail("write", error);
}

bool HistoryLog::rewrite() {
  // The newest lines that fit, the one just recorded among them.
  std::size_t size = 0, first = records_.size();
  while (first > 0) {
    const std::size_t length = history_line(records_[first - 1]).size();
    if (size + length > KEPT_AFTER_REWRITE) break;
    size += length;
    --first;
  }
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(first));
  std::string text;
  text.reserve(size);
  for (const HistoryRecord& record : records_) text += history_line(record);
  // A temporary file beside it, renamed over it: a crash leaves the old
  // file or the new one, and the temporary one a crash left is written
  // over. Only one companion writes.
  const std::string temporary = path_ + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    fail("rewrite", errno);
    return false;
  }
  int error = write_all(fd, text);
  if (!error && ::fsync(fd) < 0) error = errno;
  ::close(fd);
  if (!error && ::rename(temporary.c_str(), path_.c_str()) < 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    fail("rewrite", error);
    return false;
  }
  return true;
}

bool HistoryLog::make_directory() {
  // Each missing directory on the way, for this user alone.
  const std::size_t end = path_.rfind('/');
  for (std::size_t slash = path_.find('/', 1); slash != std::string::npos && slash <= end;
       slash = path_.find('/', slash + 1)) {
    const std::string directory = path_.substr(0, slash);
    if (::mkdir(directory.c_str(), 0700) < 0 && errno != EEXIST) {
      fail("create the directory of", errno);
      return false;
    }
  }
  return true;
}

void HistoryLog::fail(std::string_view what, int error) {
  if (warned_) return;
  warned_ = true;
  if (warn_)
    warn_("cannot " + std::string(what) + " the battery history " + companion::escaped(path_) +
          " (" + std::strerror(error) +
          "); it is kept in memory, and the output goes on unchanged");
}

}  // namespace Veltrac::notify
