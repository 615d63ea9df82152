/*
 * Recognises an event as two lines in a row: the first sets which value is expected, and the next
 * counts only if its prefix and form match. That expectation lasts one line, whatever the line
 * holds. A read failure is final: later lines give nothing. The splitter's part here gathers
 * pieces of a line up to a bound.
 */
#include "events.h"

#include <charconv>
#include <utility>

#include "lines.h"

namespace Veltrac::companion {

using namespace lines;

namespace {

// The value of "Battery Percentage: 19.5%" in tenths: digits, a point, one
// digit and the percent sign, nothing else.
std::optional<std::uint32_t> battery_tenths(std::string_view value) {
  if (value.size() < 4 || !value.ends_with('%')) return std::nullopt;
  value.remove_suffix(1);
  // "19.5%" is "19.5" by now, with the point at index 2; the length check above leaves at least
  // one character before it.
  const auto point = value.size() - 2;
  if (value[point] != '.') return std::nullopt;
  const char tenth = value.back();
  if (tenth < '0' || tenth > '9') return std::nullopt;
  const auto whole = value.substr(0, point);
  // At most five digits keep the result within 32 bits: 99999.9 gives 999999.
  if (whole.size() > 5) return std::nullopt;
  std::uint32_t percent = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), percent);
  if (error != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
  return percent * 10 + static_cast<std::uint32_t>(tenth - '0');
}

std::optional<bool> boolean(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

}  // namespace

std::optional<Event> EventReader::line(std::string_view line, bool cut) {
  if (read_failed_) return std::nullopt;
  const Expect expected = std::exchange(expect_, Expect::Event);
  // Tested before the cut check, so a failure line too long to keep whole still ends the run.
  read_failed_ = line.starts_with(READ_FAILURE);
  if (cut) return std::nullopt;
  if (line == READING)
    reading_ = true;
  else if (line == BATTERY_EVENT)
    expect_ = Expect::Battery;
  else if (line == CHARGING_EVENT)
    expect_ = Expect::Charging;
  else if (line == MIC_EVENT)
    expect_ = Expect::Microphone;

  if (expected == Expect::Battery && line.starts_with(BATTERY_VALUE)) {
    const auto value = line.substr(BATTERY_VALUE.size());
    const auto tenths = battery_tenths(value);
    if (!tenths) return std::nullopt;
    // The event's value is a view into the caller's line and lasts no longer than it.
    return Event{Event::Kind::Battery, *tenths, false, value};
  }
  if (expected == Expect::Charging && line.starts_with(CHARGING_VALUE)) {
    const auto value = line.substr(CHARGING_VALUE.size());
    const auto charging = boolean(value);
    if (!charging) return std::nullopt;
    return Event{Event::Kind::Charging, 0, *charging, value};
  }
  if (expected == Expect::Microphone && line.starts_with(MIC_VALUE)) {
    // "Micro actif: true" is the microphone on.
    const auto value = line.substr(MIC_VALUE.size());
    const auto active = boolean(value);
    if (!active) return std::nullopt;
    return Event{Event::Kind::Microphone, 0, *active, value};
  }
  return std::nullopt;
}

void LineSplitter::take(std::string_view part) {
  // line_ never exceeds MAX_LINE, so this cannot wrap. With 4090 bytes held, 10 more keep 6 and
  // mark the line cut.
  const std::size_t room = MAX_LINE - line_.size();
  if (part.size() > room) cut_ = true;
  line_.append(part.substr(0, room));
}

}  // namespace Veltrac::companion
