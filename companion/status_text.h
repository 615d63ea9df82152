// The words and shapes in which the headset's state is shown: Veltrac-status's
// line, JSON object and waybar object, and the tooltip's body. No input or
// output of their own.
#pragma once

#include <string>

#include "headset.h"

namespace Veltrac::companion {

// "Headset: battery 85.3 %, charging, full in 40 min, microphone on",
// the time left only when known;
// "Headset: not connected" while not connected.
std::string status_line(const HeadsetState& state);
// {"connected": true, "battery": 85.3, "charging": true, "microphone": true,
//  "time_to_empty": null, "time_to_full": 2400}, null for what is not
// reported or known yet, and only nulls while not connected.
std::string status_json(const HeadsetState& state);
// One object of a waybar custom module with "return-type": "json"; an empty
// text while not connected, which hides the module.
std::string waybar_json(const HeadsetState& state);
// "Battery 85.3 %, not charging, about 3 h 20 min left — microphone on".
std::string tooltip(const HeadsetState& state);
// "about 3 h 20 min left", "full in 40 min"; empty when not known.
std::string time_left_words(const HeadsetState& state);
// A time left in words: "40 min", "3 h 20 min", "12 h", "less than 5 min".
std::string duration_words(std::uint32_t seconds);
// The level rounded to a whole percent.
int whole_percent(std::uint32_t tenths);

}  // namespace Veltrac::companion
