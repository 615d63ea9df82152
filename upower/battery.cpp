/*
 * Turns companion events into a battery state and builds the uhid messages that present this state
 * to the kernel as a HID device. It does no input or output itself: the functions take values and
 * return finished messages for the caller to write. after() gives the next state, and
 * input_report() encodes it both for reports that are pushed and for answers to GET_REPORT, so the
 * two agree. A separate part decides from the setting and the os-release text whether the device
 * is created.
 */
#include "battery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Veltrac::upower {
namespace {

// The input report is the ID, one byte of level, then one bit of charging with seven bits of
// padding, which is the three-byte layout that input_report() fills. Change both together. Size,
// count and logical maximum stay in force until set again, so the charging bit has to lower the
// maximum from 100 to 1.
constexpr std::uint8_t DESCRIPTOR[] = {
    0x05, 0x0C,       // Usage Page (Consumer)
    0x09, 0x01,       // Usage (Consumer Control)
    0xA1, 0x01,       // Collection (Application)
    0x85, REPORT_ID,  //   Report ID (1)
    0x05, 0x06,       //   Usage Page (Generic Device Controls)
    0x09, 0x20,       //   Usage (Battery Strength)
    0x15, 0x00,       //   Logical Minimum (0)
    0x25, 0x64,       //   Logical Maximum (100)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x01,       //   Report Count (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x05, 0x85,       //   Usage Page (Battery System)
    0x09, 0x44,       //   Usage (Charging)
    0x25, 0x01,       //   Logical Maximum (1)
    0x75, 0x01,       //   Report Size (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x75, 0x07,       //   Report Size (7)
    0x81, 0x03,       //   Input (Constant, Variable, Absolute): padding
    0x05, 0x08,       //   Usage Page (LED)
    0x09, 0x09,       //   Usage (Mute)
    0x75, 0x01,       //   Report Size (1)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0x75, 0x07,       //   Report Size (7)
    0x91, 0x03,       //   Output (Constant, Variable, Absolute): padding
    0xC0,             // End Collection
};

// Zeroes the whole message first. The builders below rely on it for the fields they leave alone,
// such as err in a successful reply and size in a failed one.
uhid_event event_of(std::uint32_t type) {
  uhid_event event;
  std::memset(&event, 0, sizeof event);
  event.type = type;
  return event;
}

template <std::size_t N>
void copy_text(std::uint8_t (&field)[N], std::string_view text) {
  // Copies at most N - 1 bytes and writes no terminator; the last byte is zero because event_of()
  // cleared the field.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The value of an os-release line KEY=VALUE, quotes removed.
std::string_view os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The equals sign must follow the key directly, so ID= does not match ID_LIKE=. The size is
    // compared first, so the index stays inside the line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    line.remove_prefix(key.size() + 1);
    // Needs two characters, so that a lone quote is not taken as both the opening and the closing
    // one.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
        line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return line;
  }
  // A missing key looks the same as an empty value. A value that is found is a view into text and
  // lives only as long as it.
  return {};
}

}  // namespace

std::span<const std::uint8_t> report_descriptor() { return DESCRIPTOR; }

// Rounds half up, then limits to 1 to 100: 853 tenths gives 858 / 10 = 85, and 0 gives 1.
std::uint8_t percent(std::uint32_t tenths) {
  const std::uint32_t rounded = (tenths + 5) / 10;
  return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(rounded, 1, 100));
}

// Works on a copy, so a charging event keeps the level and a battery event keeps the charging
// flag. A microphone event gives no state, which tells the caller there is nothing to send.
std::optional<State> after(const State& state, const companion::Event& event) {
  State next = state;
  switch (event.kind) {
    case companion::Event::Kind::Battery: next.level = percent(event.tenths); return next;
    case companion::Event::Kind::Charging: next.charging = event.on; return next;
    case companion::Event::Kind::Microphone: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<InputReport> input_report(const State& state) {
  // Without a level there is no report, even if the charging flag is already known.
  if (!state.level) return std::nullopt;
  return InputReport{REPORT_ID, *state.level, static_cast<std::uint8_t>(state.charging ? 1 : 0)};
}

uhid_event create_event() {
  uhid_event event = event_of(UHID_CREATE2);
  auto& create = event.u.create2;
  copy_text(create.name, NAME);
  copy_text(create.phys, PHYS);
  copy_text(create.uniq, UNIQ);
  create.rd_size = static_cast<std::uint16_t>(sizeof DESCRIPTOR);
  create.bus = BUS;
  create.vendor = VENDOR_ID;
  create.product = PRODUCT_ID;
  std::memcpy(create.rd_data, DESCRIPTOR, sizeof DESCRIPTOR);
  return event;
}

uhid_event input_event(const InputReport& report) {
  uhid_event event = event_of(UHID_INPUT2);
  event.u.input2.size = static_cast<std::uint16_t>(report.size());
  std::memcpy(event.u.input2.data, report.data(), report.size());
  return event;
}

uhid_event get_report_reply(const uhid_event& request, const State& state) {
  uhid_event event = event_of(UHID_GET_REPORT_REPLY);
  auto& reply = event.u.get_report_reply;
  // Copied before the checks, so that a refusal carries the ID too.
  reply.id = request.u.get_report.id;
  const auto report = input_report(state);
  if (request.u.get_report.rnum != REPORT_ID || request.u.get_report.rtype != UHID_INPUT_REPORT ||
      !report) {
    reply.err = EIO;
    return event;
  }
  reply.size = static_cast<std::uint16_t>(report->size());
  std::memcpy(reply.data, report->data(), report->size());
  return event;
}

uhid_event set_report_reply(const uhid_event& request) {
  uhid_event event = event_of(UHID_SET_REPORT_REPLY);
  event.u.set_report_reply.id = request.u.set_report.id;
  event.u.set_report_reply.err = EIO;
  return event;
}

uhid_event destroy_event() { return event_of(UHID_DESTROY); }

std::optional<Create> create_setting(std::string_view text) {
  if (text == "auto") return Create::Auto;
  if (text == "always") return Create::Always;
  return std::nullopt;
}

// Always decides without looking at the text. Otherwise both values must match to prevent
// creation, so an empty or unknown text means the device is created.
bool creates(Create setting, std::string_view os_release) {
  if (setting == Create::Always) return true;
  return !(os_release_value(os_release, "ID") == "debian" &&
           os_release_value(os_release, "VERSION_ID") == "12");
}

}  // namespace Veltrac::upower
