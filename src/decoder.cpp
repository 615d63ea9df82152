#include "decoder.h"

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
    {0x0F, EventKind::BatteryChange, "Received battery change event", "Battery Percentage: "},
    {0x10, EventKind::ChargingStateChange, "Received charging state change event", "Charging: "},
    {0xA6, EventKind::MicStateChange, "Received mic state change event", "Micro actif: "},
}};

constexpr std::span<const Event> event_table(BuildProfile profile) {
  return profile == BuildProfile::MonitorBuild ? std::span<const Event>(EVENTS)
                                               : std::span<const Event>(EVENTS).first(2);
}

void set_value(DecodedReport& report, std::string_view text) {
  report.value_size = text.copy(report.value, sizeof report.value);
}

// Tenths of a percent as "<quotient>.<digit>%": 853 is "85.3%".
void set_battery_value(DecodedReport& report, unsigned raw) {
  char* end = std::to_chars(report.value, report.value + 5, raw / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + raw % 10);
  *end++ = '%';
  report.value_size = static_cast<std::size_t>(end - report.value);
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
    report.value_prefix = event.value_prefix;
    switch (event.kind) {
      case EventKind::BatteryChange:
        set_battery_value(report, state + 256u * buffer[6]);
        break;
      case EventKind::ChargingStateChange:
        set_value(report, state == 1 ? "true" : "false");
        break;
      case EventKind::MicStateChange:
        set_value(report, state == 0 ? "true" : "false");
        break;
    }
    return report;
  }
  report.line_count = 1;
  report.first_line = "Unsupported event";
  return report;
}

PrintResult decode_report(const ReportBuffer& buffer, std::size_t n) {
  const DecodedReport report = describe_report(BUILD_PROFILE, buffer, n);
  if (report.line_count == 0) return {};
  if (auto printed = print_line(report.first_line); !printed) return printed;
  if (report.line_count == 1) return {};
  return print_line({report.value_prefix, report.value_text()});
}

}  // namespace Veltrac
