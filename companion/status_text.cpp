#include "status_text.h"

#include <string_view>

namespace Veltrac::companion {
namespace {

constexpr std::string_view UNKNOWN = "not reported yet";

// The level as printed: 85.3.
std::string percent(std::uint32_t tenths) {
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
  return *state.microphone ? "microphone active" : "microphone inactive";
}

std::string json_boolean(const std::optional<bool>& value) {
  return !value ? "null" : *value ? "true" : "false";
}

}  // namespace

int whole_percent(std::uint32_t tenths) { return static_cast<int>((tenths + 5) / 10); }

std::string status_line(const HeadsetState& state) {
  if (!state.connected) return "Headset: not connected";
  return "Headset: battery " + battery_words(state) + ", " + charging_words(state) + ", " +
         microphone_words(state);
}

std::string status_json(const HeadsetState& state) {
  const HeadsetState shown = state.connected ? state : HeadsetState{};
  return std::string("{\"connected\": ") + (shown.connected ? "true" : "false") +
         ", \"battery\": " + (shown.battery_tenths ? percent(*shown.battery_tenths) : "null") +
         ", \"charging\": " + json_boolean(shown.charging) +
         ", \"microphone\": " + json_boolean(shown.microphone) + "}";
}

std::string tooltip(const HeadsetState& state) {
  return "Battery " + battery_words(state) + ", " + charging_words(state) + " — " +
         microphone_words(state);
}

std::string waybar_json(const HeadsetState& state) {
  if (!state.connected) return {};
  std::string classes;
  const auto add_class = [&](std::string_view name) {
    classes += (classes.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  };
  if (state.charging == true) add_class("charging");
  if (state.battery_tenths && *state.battery_tenths <= 200) add_class("low");
  if (state.battery_tenths && *state.battery_tenths <= 50) add_class("critical");
  const std::string text =
      state.battery_tenths ? std::to_string(whole_percent(*state.battery_tenths)) + " %" : "? %";
  const char* alt = !state.charging ? "unknown" : *state.charging ? "charging" : "discharging";
  std::string object = "{\"text\": \"" + text + "\", \"tooltip\": \"" + tooltip(state) +
                       "\", \"class\": [" + classes + "]";
  if (state.battery_tenths)
    object += ", \"percentage\": " + std::to_string(whole_percent(*state.battery_tenths));
  return object + ", \"alt\": \"" + alt + "\"}";
}

}  // namespace Veltrac::companion
