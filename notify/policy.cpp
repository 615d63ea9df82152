#include "policy.h"

#include <charconv>
#include <utility>

#include "lines.h"

namespace Veltrac::notify {

using namespace lines;

namespace {

// The battery levels, in tenths of a percent, that give a notification when
// the level falls to them; the last one is critical.
constexpr std::array<std::uint32_t, 3> THRESHOLDS{200, 100, 50};

// The value of "Battery Percentage: 19.5%" in tenths: digits, a point, one
// digit and the percent sign, nothing else.
std::optional<std::uint32_t> battery_tenths(std::string_view value) {
  if (value.size() < 4 || !value.ends_with('%')) return std::nullopt;
  value.remove_suffix(1);
  const auto point = value.size() - 2;
  if (value[point] != '.') return std::nullopt;
  const char tenth = value.back();
  if (tenth < '0' || tenth > '9') return std::nullopt;
  const auto whole = value.substr(0, point);
  if (whole.size() > 5) return std::nullopt;
  std::uint32_t percent = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), percent);
  if (error != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
  return percent * 10 + static_cast<std::uint32_t>(tenth - '0');
}

std::optional<bool> boolean(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// A library error's debug rendering around its quoted text.
const std::string QUOTED_OPENING = std::string(LIBRARY_ERROR_OPENING) + '"';
const std::string QUOTED_CLOSING = '"' + std::string(LIBRARY_ERROR_CLOSING);

// The text inside `HidApiError { message: "…" }` as printed, or the whole
// failure text when it has another form.
std::string_view failure_message(std::string_view failure) {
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
  if (failure == INIT_FAILED) return "hidapi could not be initialised.";
  if (failure == LIBRARY_ERROR_EMPTY) return "hidapi gave no reason.";
  return std::string(message);
}

}  // namespace

std::optional<Notification> Policy::output_line(std::string_view line, bool cut) {
  if (read_failed_) return std::nullopt;
  const Expect expected = std::exchange(expect_, Expect::Event);
  read_failed_ = line.starts_with(READ_FAILURE);
  if (cut) return std::nullopt;
  if (line == BATTERY_EVENT)
    expect_ = Expect::Battery;
  else if (line == CHARGING_EVENT)
    expect_ = Expect::Charging;
  else if (line == MIC_EVENT)
    expect_ = Expect::Microphone;

  if (expected == Expect::Battery && line.starts_with(BATTERY_VALUE)) {
    const auto tenths = battery_tenths(line.substr(BATTERY_VALUE.size()));
    if (!tenths) return std::nullopt;
    auto notification = battery(*tenths);
    if (notification) notification->body = line.substr(BATTERY_VALUE.size());
    return notification;
  }
  if (expected == Expect::Charging && line.starts_with(CHARGING_VALUE)) {
    const auto charging = boolean(line.substr(CHARGING_VALUE.size()));
    if (!charging || charging == charging_) return std::nullopt;
    charging_ = charging;
    if (*charging)
      return Notification{"Charging", "", "ac-adapter", Urgency::Low, false, Slot::Charging};
    return Notification{"Not charging", "", "battery", Urgency::Low, false, Slot::Charging};
  }
  if (expected == Expect::Microphone && line.starts_with(MIC_VALUE)) {
    // "Micro actif: true" is the microphone on.
    const auto active = boolean(line.substr(MIC_VALUE.size()));
    if (!active) return std::nullopt;
    return Notification{*active ? "Microphone on" : "Microphone muted",
                        "",
                        "audio-input-microphone",
                        Urgency::Low,
                        true,
                        Slot::Microphone};
  }
  return std::nullopt;
}

std::optional<Notification> Policy::battery(std::uint32_t tenths) {
  bool reached = false;
  for (std::size_t i = 0; i < THRESHOLDS.size(); ++i) {
    if (tenths > THRESHOLDS[i]) {
      armed_[i] = true;
    } else if (armed_[i]) {
      armed_[i] = false;
      reached = true;
    }
  }
  if (!reached) return std::nullopt;
  const bool critical = tenths <= THRESHOLDS.back();
  return Notification{"Headset battery low",
                      "",
                      critical ? "battery-caution" : "battery-low",
                      critical ? Urgency::Critical : Urgency::Normal,
                      false,
                      Slot::Battery};
}

void Policy::error_line(std::string_view line, bool cut) {
  if (!line.starts_with(START_FAILURE)) return;
  open_failure_ = std::string(line.substr(START_FAILURE.size()));
  open_failure_cut_ = cut;
}

std::optional<Notification> Policy::exited(int status) const {
  if (status == 0 && read_failed_)
    return Notification{"Headset disconnected", "",    "dialog-information",
                        Urgency::Low,           false, Slot::None};
  if (status == 1 && open_failure_)
    return Notification{"Cannot open the headset",
                        open_failure_body(*open_failure_, open_failure_cut_),
                        "dialog-error",
                        Urgency::Normal,
                        false,
                        Slot::None};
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

void LineSplitter::take(std::string_view part) {
  const std::size_t room = MAX_LINE - line_.size();
  if (part.size() > room) cut_ = true;
  line_.append(part.substr(0, room));
}

}  // namespace Veltrac::notify
