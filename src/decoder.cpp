/*
 * Turns one raw report into lines of text for the caller's buffer. The event code is looked up in
 * the table that fits the build profile; a match gives the event's line and its value, and any
 * other code gives the unsupported line. No state is kept between reports.
 */
#include "decoder.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lines.h"

namespace Veltrac {
namespace {

enum class EventKind { BatteryChange, ChargingStateChange, MicStateChange };

struct Event {
  std::uint8_t code;
  EventKind kind;
  std::string_view first_line;
  std::string_view value_prefix;
};

// The trace build knows the first two events only.
constexpr std::array<Event, 3> EVENTS{{
    {0x0F, EventKind::BatteryChange, lines::BATTERY_EVENT, lines::BATTERY_VALUE},
    {0x10, EventKind::ChargingStateChange, lines::CHARGING_EVENT, lines::CHARGING_VALUE},
    {0xA6, EventKind::MicStateChange, lines::MIC_EVENT, lines::MIC_VALUE},
}};

// Outside MonitorBuild the table is cut to its first two entries, so their order matters and code
// 0xA6 is reported as unsupported.
constexpr std::span<const Event> event_table(BuildProfile profile) {
  return profile == BuildProfile::MonitorBuild ? std::span<const Event>(EVENTS)
                                               : std::span<const Event>(EVENTS).first(2);
}

}  // namespace

void describe_report(BuildProfile profile, const ReportBuffer& buffer, std::size_t n,
                     TextBuffer& text) noexcept {
  // A report that is too short adds no text at all, not even the unsupported line.
  if (n < MIN_DECODED_REPORT) return;

  const std::uint8_t code = buffer[3];
  const std::uint8_t state = buffer[5];
  for (const Event& event : event_table(profile)) {
    if (event.code != code) continue;
    text.append(event.first_line);
    text.append("\n");
    text.append(event.value_prefix);
    switch (event.kind) {
      // The low byte comes first: 85 and 3 give 85 + 3 * 256 = 853.
      case EventKind::BatteryChange: {
        // Tenths of a percent as "<quotient>.<digit>%": 853 is "85.3%".
        const unsigned raw = state + 256u * buffer[6];
        text.append_decimal(raw / 10);
        // The array has no terminating null, so its size is the text's length.
        const char tenths[] = {'.', static_cast<char>('0' + raw % 10), '%', '\n'};
        text.append(std::string_view(tenths, sizeof tenths));
        return;
      }
      case EventKind::ChargingStateChange: text.append(state == 1 ? "true\n" : "false\n"); return;
      // Here 0 is the true state, whereas charging is true only for 1.
      case EventKind::MicStateChange: text.append(state == 0 ? "true\n" : "false\n"); return;
    }
  }
  text.append(lines::UNSUPPORTED_EVENT);
  text.append("\n");
}

}  // namespace Veltrac
