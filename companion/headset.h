// The headset's state as the companions share it: what Veltrac's lines tell,
// the names under which Veltrac-notify offers it on the session bus, and the
// words of its properties there.
#pragma once

#include <cstdint>
#include <optional>

namespace Veltrac::companion {

// nullopt: not reported yet in this run.
struct HeadsetState {
  bool connected = false;                       // from "Reading from device" until the run's end
  std::optional<std::uint32_t> battery_tenths;  // the last level printed, in tenths of a percent
  std::optional<bool> charging;
  std::optional<bool> microphone;  // active
  // The time left from the battery history, in seconds, while known.
  std::optional<std::uint32_t> time_to_empty;
  std::optional<std::uint32_t> time_to_full;

  bool operator==(const HeadsetState&) const = default;
};

// The state service: its bus name, its object and the object's interface.
inline constexpr const char* BUS_NAME = "io.github.veltrac.Veltrac";
inline constexpr const char* OBJECT_PATH = "/io/github/veltrac/Veltrac";
inline constexpr const char* HEADSET_INTERFACE = "io.github.veltrac.Veltrac.Headset1";

// The Charging and Microphone properties' words.
constexpr const char* charging_word(const std::optional<bool>& charging) {
  return !charging ? "unknown" : *charging ? "yes" : "no";
}
constexpr const char* microphone_word(const std::optional<bool>& active) {
  return !active ? "unknown" : *active ? "active" : "inactive";
}

}  // namespace Veltrac::companion
