/*
 * Turns "key = value" text into a Settings, with problems reported as warnings beside the result
 * instead of as a failure. load_settings reads the file up to the size limit and hands the text to
 * parse_settings, which takes it line by line, cuts the comment, splits key from value and passes
 * the value to the check for its key. A field is written only after its whole value has passed, so
 * a rejected line leaves the settings as they were.
 */
#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "dirs.h"
#include "escape.h"
#include "process.h"

namespace Veltrac::notify {
namespace {

using companion::escaped;

// A larger file is not read: it is no settings file a person wrote.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
// The warnings shown for one file; the rest are counted in one more line.
constexpr std::size_t MAX_WARNINGS = 5;
// Of a line's text, at most this much is shown in a warning.
constexpr std::size_t SHOWN_BYTES = 80;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The carriage return is in the set so that files with CRLF line ends parse alike. The result is a
// view into the caller's text. Text of blanks alone must return early, as substr throws for a
// start of npos.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The match is exact: "Yes", "true" and an empty value all give nullopt.
std::optional<bool> yes_no(std::string_view value) {
  if (value == "yes") return true;
  if (value == "no") return false;
  return std::nullopt;
}

// "20", "7.5": a level from 0 to 100 % with at most one decimal, in tenths.
std::optional<std::uint32_t> level_tenths(std::string_view word) {
  std::uint32_t whole = 0, tenth = 0;
  const auto point = word.find('.');
  const auto digits = word.substr(0, point);
  // Three digits at most keep the sum below small: 999.9 gives 9999, far from overflow. A word
  // such as ".5" has no digits before the point and is refused.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  // from_chars stops at the first character that is no digit, so the end is compared too;
  // otherwise "2x" would pass as 2.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (point != std::string_view::npos) {
    const auto decimal = word.substr(point + 1);
    if (decimal.size() != 1 || decimal[0] < '0' || decimal[0] > '9') return std::nullopt;
    tenth = static_cast<std::uint32_t>(decimal[0] - '0');
  }
  // "7.5" gives 7 * 10 + 5 = 75, and "100" gives 1000, the highest allowed; "100.1" gives 1001 and
  // is refused.
  const std::uint32_t tenths = whole * 10 + tenth;
  if (tenths > 1000) return std::nullopt;
  return tenths;
}

// One level or more, given in any order; kept falling, each once.
std::optional<std::vector<std::uint32_t>> thresholds(std::string_view value) {
  std::vector<std::uint32_t> levels;
  for (auto start = value.find_first_not_of(" \t"); start != std::string_view::npos;
       start = value.find_first_not_of(" \t", start)) {
    // The last word has no blank after it: find_first_of then gives npos, the largest value, and
    // min turns it into the end of the text.
    const auto end = std::min(value.find_first_of(" \t", start), value.size());
    const auto tenths = level_tenths(value.substr(start, end - start));
    // One bad word refuses the whole list, so a list is never taken in part.
    if (!tenths) return std::nullopt;
    levels.push_back(*tenths);
    start = end;
  }
  if (levels.empty()) return std::nullopt;
  // unique drops only neighbours that are equal, so the sort must come first: "10 20 10.0" becomes
  // 200 100 100, then 200 100.
  std::sort(levels.begin(), levels.end(), std::greater<>());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

}  // namespace

ParsedSettings parse_settings(std::string_view text, std::string_view file) {
  ParsedSettings parsed;
  const std::string shown_file = escaped(file);
  std::size_t unshown = 0;  // the warnings past the first few
  const auto warn = [&](int number, const std::string& warning) {
    if (parsed.warnings.size() < MAX_WARNINGS)
      parsed.warnings.push_back(shown_file + ":" + std::to_string(number) + ": " + warning);
    else
      ++unshown;
  };
  const auto quoted = [](std::string_view words) {
    return "'" + escaped(words, SHOWN_BYTES) + "'";
  };
  // The line that last gave each key a good value; 0 for none.
  std::map<std::string_view, int> set_at;
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all that is left; end + 1 would wrap to 0 there and the
    // loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // A "#" starts a comment anywhere in the line, even inside a value. It is cut before trimming,
    // so the blanks in front of it go as well.
    if (const auto comment = line.find('#'); comment != std::string_view::npos)
      line = line.substr(0, comment);
    line = trimmed(line);
    if (line.empty()) continue;
    // The first "=" splits the line, so a later one belongs to the value.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      warn(number, quoted(line) + " is not a 'key = value' line; it is ignored");
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    const auto bad = [&](std::string_view expected) {
      // A key without a good value yet is inserted here with 0, which selects the wording about
      // the default. Only known keys get this far, so the key is shown without escaping.
      const int before = set_at[key];
      warn(number, "bad value " + quoted(value) + " for " + std::string(key) + " (" +
                       std::string(expected) + "); " +
                       (before ? "the value of line " + std::to_string(before) + " is kept"
                               : std::string("its default is kept")));
    };
    Settings& settings = parsed.settings;
    if (key == "battery-thresholds") {
      const auto levels = thresholds(value);
      if (!levels) {
        bad("levels in percent from 0 to 100, such as 20 10 5");
        continue;
      }
      settings.battery_thresholds = *levels;
    } else if (key == "charging" || key == "microphone" || key == "tray") {
      const auto flag = yes_no(value);
      if (!flag) {
        bad("yes or no");
        continue;
      }
      (key == "charging"     ? settings.charging
       : key == "microphone" ? settings.microphone
                             : settings.tray) = *flag;
    } else {
      warn(number, "unknown key " + quoted(key) + "; it is ignored");
      continue;
    }
    set_at[key] = number;
  }
  if (unshown)
    parsed.warnings.push_back(shown_file + ": " + std::to_string(unshown) + " more " +
                              (unshown == 1 ? "warning" : "warnings") + " not shown");
  return parsed;
}

std::string settings_path() { return companion::find_config("veltrac/notify.conf"); }

ParsedSettings load_settings(const std::string& path) {
  if (path.empty()) return {};
  const auto file = companion::read_file(path, MAX_FILE_BYTES);
  if (!file) {
    if (file.error().error_number == ENOENT) return {};
    return {{},
            {"cannot read " + escaped(path) + ": " + companion::describe(file.error()) +
             "; every key keeps its default"}};
  }
  // Text that goes past the limit is not parsed even in part, since its last line could be cut in
  // the middle of a value.
  if (file->more)
    return {{},
            {escaped(path) + " is larger than " + std::to_string(MAX_FILE_BYTES / 1024) +
             " KiB; every key keeps its default"}};
  return parse_settings(file->text, path);
}

}  // namespace Veltrac::notify
