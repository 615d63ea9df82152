#include "decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>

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
    {0x0F, EventKind::BatteryChange, "Received battery change event\n", "Battery Percentage: "},
    {0x10, EventKind::ChargingStateChange, "Received charging state change event\n", "Charging: "},
    {0xA6, EventKind::MicStateChange, "Received mic state change event\n", "Micro actif: "},
}};

constexpr std::span<const Event> event_table(BuildProfile profile) {
  return profile == BuildProfile::MonitorBuild ? std::span<const Event>(EVENTS)
                                               : std::span<const Event>(EVENTS).first(2);
}

// Appends to the second line; the longest line fits with room to spare.
char* append(char* end, std::string_view text) { return std::copy(text.begin(), text.end(), end); }

// Tenths of a percent as "<quotient>.<digit>%": 853 is "85.3%".
char* append_battery_value(char* end, unsigned raw) {
  end = std::to_chars(end, end + 5, raw / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + raw % 10);
  *end++ = '%';
  return end;
}

}  // namespace

DecodedReport describe_report(BuildProfile profile, const ReportBuffer& buffer,
                              std::size_t n) noexcept {
  DecodedReport report;
  if (n < MIN_DECODED_REPORT) return report;

  const std::uint8_t code = buffer[3];
  const std::uint8_t state = buffer[5];
  for (const Event& event : event_table(profile)) {
    if (event.code != code) continue;
    report.line_count = 2;
    report.first_line = event.first_line;
    char* end = append(report.second_line, event.value_prefix);
    switch (event.kind) {
      case EventKind::BatteryChange:
        end = append_battery_value(end, state + 256u * buffer[6]);
        break;
      case EventKind::ChargingStateChange:
        end = append(end, state == 1 ? "true" : "false");
        break;
      case EventKind::MicStateChange:
        end = append(end, state == 0 ? "true" : "false");
        break;
    }
    *end++ = '\n';
    report.second_line_size = static_cast<std::size_t>(end - report.second_line);
    return report;
  }
  report.line_count = 1;
  report.first_line = "Unsupported event\n";
  return report;
}

PrintResult decode_report(const ReportBuffer& buffer, std::size_t n) {
  const DecodedReport report = describe_report(BUILD_PROFILE, buffer, n);
  if (report.line_count == 0) return {};
  if (auto printed = print_lines(report.first_line); !printed) return printed;
  if (report.line_count == 1) return {};
  return print_lines(report.second_line_text());
}

}  // namespace Veltrac
