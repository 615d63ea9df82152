// What Veltrac-notify makes of Veltrac's output: the policy decides which
// notification each event (events.h) and the run's end give. Nothing in
// this unit touches a descriptor, the bus or a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.h"
#include "headset.h"
#include "settings.h"

namespace Veltrac::notify {

using companion::Event;
using companion::EventReader;
using companion::HeadsetState;

// The urgency hint's byte.
enum class Urgency : std::uint8_t { Low = 0, Normal = 1, Critical = 2 };

// Which earlier notification a new one replaces in place. None: each one is
// a notification of its own.
enum class Slot { None, Battery, Charging, Microphone };

struct Notification {
  std::string summary;
  std::string body;
  std::string icon;  // a name that Adwaita and Breeze both have
  Urgency urgency = Urgency::Normal;
  bool transient = false;
  Slot slot = Slot::None;
  // The category hint, one of the notification protocol's: "device",
  // "device.removed", "device.error".
  std::string category = "device";

  bool operator==(const Notification&) const = default;
};

// The notification policy over the lines Veltrac prints, one line at a time
// (without its newline). A line Veltrac does not print is ignored. A cut line
// is the first bytes of a longer one (LineSplitter): it can still be a
// failure line, whose reason is then shown cut, but never an event's value.
class Policy {
 public:
  explicit Policy(Settings settings = {})
      : settings_(std::move(settings)), armed_(settings_.battery_thresholds.size(), true) {}

  // A line of Veltrac's standard output.
  std::optional<Notification> output_line(std::string_view line, bool cut = false);
  // A line of Veltrac's standard error.
  void error_line(std::string_view line, bool cut = false);
  // Veltrac ended with this exit status, after its last line.
  std::optional<Notification> exited(int status);
  // The state the lines so far tell.
  const HeadsetState& state() const { return state_; }
  // Whether a low-battery warning still holds: not once the headset
  // charges, nor once the headset is gone or the run has ended, when nothing
  // watches the level.
  bool battery_warning_holds() const {
    return !ended_ && !events_.read_failed() && state_.charging != true;
  }

 private:
  std::optional<Notification> battery(std::uint32_t tenths);

  EventReader events_;
  Settings settings_;
  // The battery thresholds that still give a notification when reached.
  std::vector<bool> armed_;
  HeadsetState state_;
  std::optional<std::string> open_failure_;  // what followed "Error: "
  bool open_failure_cut_ = false;
  bool ended_ = false;  // exited() was told
};

// The body markup of the notification protocol: &, < and > escaped.
std::string escape_markup(std::string_view text);

}  // namespace Veltrac::notify
