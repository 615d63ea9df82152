// The words and shapes in which the headset's state is shown: Veltrac-status's
// line, JSON object and waybar object, and the tooltip's body. No input or
// output of their own.
#pragma once

#include <string>

#include "headset.h"

namespace Veltrac::companion {

// "Headset: battery 85.3 %, charging, microphone active";
// "Headset: not connected" while not connected.
std::string status_line(const HeadsetState& state);
// {"connected": true, "battery": 85.3, "charging": true, "microphone": true},
// null for what is not reported yet, and only nulls while not connected.
std::string status_json(const HeadsetState& state);
// One object of a waybar custom module with "return-type": "json"; an empty
// text while not connected, which hides the module.
std::string waybar_json(const HeadsetState& state);
// "Battery 85.3 %, charging — microphone active".
std::string tooltip(const HeadsetState& state);
// The level rounded to a whole percent.
int whole_percent(std::uint32_t tenths);

}  // namespace Veltrac::companion
