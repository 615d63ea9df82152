/*
 * Turns a headset state into display strings: a plain line, a tooltip and two JSON objects joined
 * by hand. Small helpers word one optional field each and supply the fallback for an absent one,
 * so the public functions mostly join pieces. The tooltip does not look at whether the headset is
 * connected; the other three whole renderings do.
 */
#include "status_text.h"

#include <string_view>

namespace Veltrac::companion {
namespace {

constexpr std::string_view UNKNOWN = "not reported yet";

// The level as printed: 85.3.
std::string percent(std::uint32_t tenths) {
  // Integer quotient and remainder keep the tenth exact: 853 gives 85 and 3. The result also
  // serves unquoted as a JSON number.
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string battery_words(const HeadsetState& state) {
  return state.battery_tenths ? percent(*state.battery_tenths) + " %" : std::string(UNKNOWN);
}

std::string charging_words(const HeadsetState& state) {
  if (!state.charging) return "charging " + std::string(UNKNOWN);
  return *state.charging ? "charging" : "not charging";
}

std::string microphone_words(const HeadsetState& state) {
  if (!state.microphone) return "microphone " + std::string(UNKNOWN);
  return *state.microphone ? "microphone on" : "microphone muted";
}

// ", about 3 h 20 min left" or ", full in 40 min" when known.
std::string time_words(const HeadsetState& state) {
  const std::string left = time_left_words(state);
  return left.empty() ? left : ", " + left;
}

std::string json_seconds(const std::optional<std::uint32_t>& seconds) {
  return seconds ? std::to_string(*seconds) : "null";
}

std::string json_boolean(const std::optional<bool>& value) {
  return !value ? "null" : *value ? "true" : "false";
}

}  // namespace

// Adding 5 before the division rounds halves up: 854 gives 85, 855 gives 86.
int whole_percent(std::uint32_t tenths) { return static_cast<int>((tenths + 5) / 10); }

std::string duration_words(std::uint32_t seconds) {
  // Under an hour to 5 minutes, under ten hours to 10 minutes, then to the
  // hour: an estimate is not finer.
  const std::uint32_t step = seconds < 3570 ? 300 : seconds < 35700 ? 600 : 3600;
  // Half a step is added so that the division rounds to the nearest step: 12100 s becomes 12400 /
  // 600 = 20 steps, so 200 minutes. Ten-minute steps end at 35700 because they would round up to
  // 10 h from there.
  const std::uint32_t minutes = (seconds + step / 2) / step * step / 60;
  // Reached below 150 s, where the nearest five-minute step is zero.
  if (minutes == 0) return "less than 5 min";
  const std::string hours = std::to_string(minutes / 60) + " h";
  const std::string rest = std::to_string(minutes % 60) + " min";
  if (minutes < 60) return rest;
  return minutes % 60 ? hours + " " + rest : hours;
}

std::string time_left_words(const HeadsetState& state) {
  // Time to empty wins if both are set.
  if (state.time_to_empty) return "about " + duration_words(*state.time_to_empty) + " left";
  if (state.time_to_full) return "full in " + duration_words(*state.time_to_full);
  return {};
}

std::string status_line(const HeadsetState& state) {
  if (!state.connected) return "Headset: not connected";
  return "Headset: battery " + battery_words(state) + ", " + charging_words(state) +
         time_words(state) + ", " + microphone_words(state);
}

std::string status_json(const HeadsetState& state) {
  // A default state replaces a disconnected one, so values it still holds are not printed.
  const HeadsetState shown = state.connected ? state : HeadsetState{};
  return std::string("{\"connected\": ") + (shown.connected ? "true" : "false") +
         ", \"battery\": " + (shown.battery_tenths ? percent(*shown.battery_tenths) : "null") +
         ", \"charging\": " + json_boolean(shown.charging) +
         ", \"microphone\": " + json_boolean(shown.microphone) +
         ", \"time_to_empty\": " + json_seconds(shown.time_to_empty) +
         ", \"time_to_full\": " + json_seconds(shown.time_to_full) + "}";
}

std::string tooltip(const HeadsetState& state) {
  return "Battery " + battery_words(state) + ", " + charging_words(state) + time_words(state) +
         " — " + microphone_words(state);
}

std::string waybar_json(const HeadsetState& state) {
  if (!state.connected) return {};
  std::string classes;
  const auto add_class = [&](std::string_view name) {
    classes += (classes.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  };
  // An empty optional compares unequal to true, so an unknown charging state adds no class.
  if (state.charging == true) add_class("charging");
  if (state.battery_tenths && *state.battery_tenths <= 200) add_class("low");
  // Tenths again: 50 is 5.0 %, and such a level carries both "low" and "critical".
  if (state.battery_tenths && *state.battery_tenths <= 50) add_class("critical");
  // The text is rounded but the classes are not: 204 shows "20 %" without "low".
  const std::string text =
      state.battery_tenths ? std::to_string(whole_percent(*state.battery_tenths)) + " %" : "? %";
  const char* alt = !state.charging ? "unknown" : *state.charging ? "charging" : "discharging";
  // Nothing is escaped here, so the joined words must stay free of quotes and backslashes.
  std::string object = "{\"text\": \"" + text + "\", \"tooltip\": \"" + tooltip(state) +
                       "\", \"class\": [" + classes + "]";
  // An unknown level leaves the key out instead of writing null.
  if (state.battery_tenths)
    object += ", \"percentage\": " + std::to_string(whole_percent(*state.battery_tenths));
  return object + ", \"alt\": \"" + alt + "\"}";
}

}  // namespace Veltrac::companion
