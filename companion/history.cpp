/*
 * Turns battery records into text lines and back, and reads the history file. A headset state
 * becomes a record in history_record() and a line in history_line(); on the way back
 * read_history() loads the file's tail and hands it to parse_history(), which takes it line by
 * line through parse_history_line(). The parser drops a line of another form, so a damaged one
 * costs only itself. Nothing is kept between calls.
 */
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dirs.h"

namespace Veltrac::companion {
namespace {

constexpr std::string_view CHARGING = "charging";
constexpr std::string_view DISCHARGING = "discharging";
constexpr std::string_view UNKNOWN = "unknown";
constexpr std::string_view DISCONNECTED = "disconnected";

// False for an empty field too, so number() is not handed one without digits.
bool all_digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Checks neither digits nor overflow: the caller passes text that all_digits() took and whose
// length it has bounded, 18 digits for the time and 4 for the whole part of the level.
std::uint64_t number(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// A field up to the next tab, taken off the text.
std::string_view field(std::string_view& text) {
  const auto tab = text.find('\t');
  const std::string_view taken = text.substr(0, tab);
  // Without a tab the field was the whole rest and nothing remains. npos + 1 would wrap to 0 and
  // leave the text as it was.
  text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
  return taken;
}

}  // namespace

std::optional<HistoryRecord> parse_history_line(std::string_view line) {
  // Two tabs make three fields: both field() calls below find their tab, and what is left is the
  // state.
  if (std::count(line.begin(), line.end(), '\t') != 2) return std::nullopt;
  const std::string_view seconds = field(line);
  const std::string_view level = field(line);
  const std::string_view state = line;
  // Up to 18 digits: within int64 whatever they are.
  if (!all_digits(seconds) || seconds.size() > 18) return std::nullopt;
  HistoryRecord record;
  record.time = static_cast<std::int64_t>(number(seconds));
  if (state == DISCONNECTED) {
    if (level != "-") return std::nullopt;
    return record;
  }
  if (state == CHARGING)
    record.charge = Charge::Charging;
  else if (state == DISCHARGING)
    record.charge = Charge::Discharging;
  else if (state != UNKNOWN)
    return std::nullopt;
  // The level with its one decimal, as Veltrac prints it: 0.0 to 6553.5.
  const auto dot = level.find('.');
  // One digit after the dot and at most four before it: in "85.3" the dot is at 2 and the size is
  // 4. "85", "85.30" and "12345.6" are refused.
  if (dot == std::string_view::npos || dot + 2 != level.size() || dot > 4) return std::nullopt;
  const std::string_view whole = level.substr(0, dot), tenth = level.substr(dot + 1);
  // ".5" fails for its empty whole part and "05.3" for its leading zero, while "0.5" passes.
  if (!all_digits(whole) || !all_digits(tenth) || (whole.size() > 1 && whole[0] == '0'))
    return std::nullopt;
  // "85.3" gives 85 * 10 + 3 = 853.
  record.tenths = static_cast<std::uint32_t>(number(whole) * 10 + number(tenth));
  return record;
}

std::vector<HistoryRecord> parse_history(std::string_view text) {
  std::vector<HistoryRecord> records;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto record = parse_history_line(text.substr(0, end))) records.push_back(*record);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return records;
}

std::string history_line(const HistoryRecord& record) {
  std::string line = std::to_string(record.time) + '\t';
  if (!record.tenths) return line + "-\t" + std::string(DISCONNECTED) + '\n';
  // 853 prints as 85.3 and 5 as 0.5. Integers alone make the text, so no rounding comes in.
  line += std::to_string(*record.tenths / 10) + '.' + std::to_string(*record.tenths % 10) + '\t';
  switch (record.charge) {
    case Charge::Charging: line += CHARGING; break;
    case Charge::Discharging: line += DISCHARGING; break;
    case Charge::Unknown: line += UNKNOWN; break;
  }
  return line + '\n';
}

std::optional<HistoryRecord> history_record(const HeadsetState& state, std::int64_t time) {
  // Tested first: a level the state still holds is not recorded for a headset that is gone.
  if (!state.connected) return HistoryRecord{time, std::nullopt, Charge::Unknown};
  if (!state.battery_tenths) return std::nullopt;
  const Charge charge = !state.charging   ? Charge::Unknown
                        : *state.charging ? Charge::Charging
                                          : Charge::Discharging;
  return HistoryRecord{time, state.battery_tenths, charge};
}

std::string history_path() {
  const std::string home = state_home();
  return home.empty() ? home : home + "/veltrac/history.tsv";
}

std::expected<HistoryText, int> read_history(const std::string& path) {
  // A FIFO or a terminal there cannot make the open wait; its size of 0
  // reads as an empty history.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat status {};
  std::string text;
  // A failure is kept here and returned only after the close, which could itself change errno.
  int error = 0;
  if (::fstat(fd, &status) < 0) {
    error = errno;
  } else {
    // Only the last HISTORY_LIMIT bytes: a larger file is cut at its next
    // write.
    const off_t size = status.st_size;
    // A file of HISTORY_LIMIT + 100 bytes is read from offset 100.
    off_t offset = size > static_cast<off_t>(HISTORY_LIMIT) ? size - HISTORY_LIMIT : 0;
    text.resize(static_cast<std::size_t>(size - offset));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      // The end came before the size fstat() gave, as when the file has shrunk; the resize below
      // drops the bytes never filled.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      offset += n;
    }
    text.resize(got);
    if (size > static_cast<off_t>(HISTORY_LIMIT)) {
      // The first line, cut by the start of the tail, is not whole.
      const auto end = text.find('\n');
      text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return HistoryText{parse_history(text), text.empty() || text.back() == '\n'};
}

}  // namespace Veltrac::companion
