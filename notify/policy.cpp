/*
 * Turns the lines Veltrac prints, and then its exit status, into at most one desktop notification
 * each. Output lines go through the event reader; each event updates the shared headset state, and
 * then the settings and that state decide whether anything is shown. Error lines give no
 * notification themselves: the reason is stored until the exit status arrives, so exited() has to
 * come after the last line. Battery warnings depend on the charging state that earlier lines left
 * behind.
 */
#include "policy.h"

#include <utility>

#include "lines.h"

namespace Veltrac::notify {

using namespace lines;

namespace {

// A library error's debug rendering around its quoted text.
const std::string QUOTED_OPENING = std::string(LIBRARY_ERROR_OPENING) + '"';
const std::string QUOTED_CLOSING = '"' + std::string(LIBRARY_ERROR_CLOSING);

// The text inside `HidApiError { message: "…" }` as printed, or the whole
// failure text when it has another form.
std::string_view failure_message(std::string_view failure) {
  // The size test comes first because a short text could use one quote as both the end of the
  // opening and the start of the closing. Both matches would then pass, and the length subtraction
  // would wrap below zero.
  if (failure.size() >= QUOTED_OPENING.size() + QUOTED_CLOSING.size() &&
      failure.starts_with(QUOTED_OPENING) && failure.ends_with(QUOTED_CLOSING))
    return failure.substr(QUOTED_OPENING.size(),
                          failure.size() - QUOTED_OPENING.size() - QUOTED_CLOSING.size());
  return failure;
}

// The text without a last character that the cut left incomplete, and "…".
std::string cut_text(std::string_view text) {
  // The last character's first byte: at most three continuation bytes back.
  std::size_t lead = text.size();
  // For example, a three-byte character cut after two bytes ends in one continuation byte: the
  // loop steps back over it to the lead byte, which asks for three bytes where two remain, so both
  // are dropped. Empty text skips all this and gives the ellipsis alone.
  for (int back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
  }
  if (lead < text.size()) {
    const auto byte = static_cast<unsigned char>(text[lead]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (text.size() - lead < length) text = text.substr(0, lead);
  }
  return std::string(text) + "…";
}

std::string open_failure_body(std::string_view failure, bool cut) {
  if (cut) {
    // The end of the wrapper is cut off with the end of the text.
    if (failure.starts_with(QUOTED_OPENING)) failure.remove_prefix(QUOTED_OPENING.size());
    return cut_text(failure);
  }
  const auto message = failure_message(failure);
  if (message == "No HID devices with requested VID/PID found in the system.")
    return "The headset is not plugged in.";
  if (message.starts_with("Failed to open a device with path '") &&
      message.ends_with("': Permission denied"))
    return "Permission denied: the headset can be opened only by the user of an active local "
           "session. See the manual page Veltrac-notify(1).";
  // These two are compared with the whole failure text, not with the message taken out of its
  // quotes.
  if (failure == INIT_FAILED) return "hidapi could not be initialised.";
  if (failure == LIBRARY_ERROR_EMPTY) return "hidapi gave no reason.";
  return std::string(message);
}

}  // namespace

std::optional<Notification> Policy::output_line(std::string_view line, bool cut) {
  const auto event = events_.line(line, cut);
  // Updated before the event is checked, so a line that gives no event can still change it.
  state_.connected = events_.reading();
  if (!event) return std::nullopt;
  switch (event->kind) {
    case Event::Kind::Battery: {
      state_.battery_tenths = event->tenths;
      auto notification = battery(event->tenths);
      if (notification) notification->body = event->value;
      return notification;
    }
    case Event::Kind::Charging:
      // A repeated report of the same state shows nothing. The new state is stored before the
      // setting is consulted, because battery() needs it even when charging notifications are off.
      if (event->on == state_.charging) return std::nullopt;
      state_.charging = event->on;
      if (!settings_.charging) return std::nullopt;
      if (event->on)
        return Notification{"Charging",   "",    "battery-good-charging",
                            Urgency::Low, false, Slot::Charging};
      return Notification{"Not charging", "", "battery", Urgency::Low, false, Slot::Charging};
    case Event::Kind::Microphone:
      state_.microphone = event->on;
      if (!settings_.microphone) return std::nullopt;
      return Notification{
          event->on ? "Microphone on" : "Microphone muted",
          "",
          event->on ? "microphone-sensitivity-high" : "microphone-sensitivity-muted",
          Urgency::Low,
          true,
          Slot::Microphone};
  }
  return std::nullopt;
}

// A threshold warns once, then stays quiet until a level above it re-arms it. With thresholds 200
// and 100, both armed, a level of 90 disarms both but gives one notification, critical since 90 is
// within the last threshold.
std::optional<Notification> Policy::battery(std::uint32_t tenths) {
  bool reached = false;
  const auto& thresholds = settings_.battery_thresholds;
  // While the headset charges a level only re-arms: a warning to plug it in
  // would not hold, and a threshold passed meanwhile warns at the next level
  // after the charger is gone.
  const bool charging = state_.charging == true;
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    if (tenths > thresholds[i]) {
      armed_[i] = true;
    } else if (armed_[i] && !charging) {
      armed_[i] = false;
      reached = true;
    }
  }
  if (!reached) return std::nullopt;
  // Reached only after some threshold fired, so the list is not empty here.
  const bool critical = tenths <= thresholds.back();
  return Notification{"Headset battery low",
                      "",
                      critical ? "battery-caution" : "battery-low",
                      critical ? Urgency::Critical : Urgency::Normal,
                      false,
                      Slot::Battery};
}

void Policy::error_line(std::string_view line, bool cut) {
  if (!line.starts_with(START_FAILURE)) return;
  // A later failure line replaces an earlier one.
  open_failure_ = std::string(line.substr(START_FAILURE.size()));
  open_failure_cut_ = cut;
}

std::optional<Notification> Policy::exited(int status) {
  state_.connected = false;
  ended_ = true;
  if (status == 0 && events_.read_failed())
    return Notification{"Headset disconnected", "",    "dialog-information",
                        Urgency::Low,           false, Slot::None,
                        "device.removed"};
  if (status == 1 && open_failure_)
    return Notification{"Cannot open the headset",
                        open_failure_body(*open_failure_, open_failure_cut_),
                        "dialog-error",
                        Urgency::Normal,
                        false,
                        Slot::None,
                        "device.error"};
  return std::nullopt;
}

std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace Veltrac::notify
