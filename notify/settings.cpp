#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "dirs.h"
#include "process.h"

namespace Veltrac::notify {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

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
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (point != std::string_view::npos) {
    const auto decimal = word.substr(point + 1);
    if (decimal.size() != 1 || decimal[0] < '0' || decimal[0] > '9') return std::nullopt;
    tenth = static_cast<std::uint32_t>(decimal[0] - '0');
  }
  const std::uint32_t tenths = whole * 10 + tenth;
  if (tenths > 1000) return std::nullopt;
  return tenths;
}

// One level or more, given in any order; kept falling, each once.
std::optional<std::vector<std::uint32_t>> thresholds(std::string_view value) {
  std::vector<std::uint32_t> levels;
  for (auto start = value.find_first_not_of(" \t"); start != std::string_view::npos;
       start = value.find_first_not_of(" \t", start)) {
    const auto end = std::min(value.find_first_of(" \t", start), value.size());
    const auto tenths = level_tenths(value.substr(start, end - start));
    if (!tenths) return std::nullopt;
    levels.push_back(*tenths);
    start = end;
  }
  if (levels.empty()) return std::nullopt;
  std::sort(levels.begin(), levels.end(), std::greater<>());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

}  // namespace

ParsedSettings parse_settings(std::string_view text, std::string_view file) {
  ParsedSettings parsed;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const std::string where = std::string(file) + ":" + std::to_string(number) + ": ";
    if (const auto comment = line.find('#'); comment != std::string_view::npos)
      line = line.substr(0, comment);
    line = trimmed(line);
    if (line.empty()) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      parsed.warnings.push_back(where + "'" + std::string(line) +
                                "' is not a 'key = value' line; it is ignored");
      continue;
    }
    const std::string key(trimmed(line.substr(0, equals)));
    const std::string_view value = trimmed(line.substr(equals + 1));
    const auto bad = [&](std::string_view expected) {
      parsed.warnings.push_back(where + "bad value '" + std::string(value) + "' for " + key + " (" +
                                std::string(expected) + "); its default is kept");
    };
    Settings& settings = parsed.settings;
    if (key == "battery-thresholds") {
      if (const auto levels = thresholds(value))
        settings.battery_thresholds = *levels;
      else
        bad("levels in percent from 0 to 100, such as 20 10 5");
    } else if (key == "charging" || key == "microphone" || key == "tray") {
      if (const auto flag = yes_no(value))
        (key == "charging"     ? settings.charging
         : key == "microphone" ? settings.microphone
                               : settings.tray) = *flag;
      else
        bad("yes or no");
    } else {
      parsed.warnings.push_back(where + "unknown key '" + key + "'; it is ignored");
    }
  }
  return parsed;
}

std::string settings_path() { return companion::find_config("veltrac/notify.conf"); }

ParsedSettings load_settings(const std::string& path) {
  if (path.empty()) return {};
  const auto text = companion::read_file(path);
  if (!text) {
    if (text.error() == ENOENT) return {};
    return {{}, {"cannot read " + path + ": " + std::strerror(text.error())}};
  }
  return parse_settings(*text, path);
}

}  // namespace Veltrac::notify
