// The texts of the lines Veltrac prints, without their newlines: the monitor
// prints them, and the companions read them back from its output.
#pragma once

#include <string_view>

#include "failure.h"

namespace Veltrac::lines {

// Standard output: the first line of the run, then two lines per event (the
// event, then its value after the prefix), and at the end the read failure.
inline constexpr std::string_view READING = "Reading from device";
inline constexpr std::string_view BATTERY_EVENT = "Received battery change event";
inline constexpr std::string_view CHARGING_EVENT = "Received charging state change event";
inline constexpr std::string_view MIC_EVENT = "Received mic state change event";
inline constexpr std::string_view BATTERY_VALUE = "Battery Percentage: ";
inline constexpr std::string_view CHARGING_VALUE = "Charging: ";
inline constexpr std::string_view MIC_VALUE = "Micro actif: ";
inline constexpr std::string_view UNSUPPORTED_EVENT = "Unsupported event";
inline constexpr std::string_view READ_FAILURE = "Error reading from device: ";

// Standard error: a start that failed, with the failure's debug rendering
// (failure.h), or standard output that could not be written, with the
// reason.
inline constexpr std::string_view START_FAILURE = "Error: ";
inline constexpr std::string_view STDOUT_FAILURE = "failed printing to stdout: ";

}  // namespace Veltrac::lines
