// The virtual battery device that Veltrac-upower keeps in the kernel: its
// identity, its report descriptor, the battery state Veltrac's lines give
// and the uhid messages that carry it. Nothing here touches a descriptor.
#pragma once

#include <linux/uhid.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "events.h"

namespace Veltrac::upower {

// IDs of its own, so that neither Veltrac nor the headset's udev rule ever
// takes the virtual device for the headset: pid.codes' vendor ID and its
// test product ID, on the virtual bus.
inline constexpr std::uint16_t BUS = 0x06;  // BUS_VIRTUAL
inline constexpr std::uint16_t VENDOR_ID = 0x1209;
inline constexpr std::uint16_t PRODUCT_ID = 0x0001;
// What the desktop shows (the power supply's model_name), and the uniq that
// names the power supply: /sys/class/power_supply/hid-veltrac-headset-battery.
inline constexpr std::string_view NAME = "Headset";
inline constexpr std::string_view UNIQ = "veltrac-headset";
inline constexpr std::string_view PHYS = "veltrac-upower";

// The one report of each direction has this number. Input: the number, the
// battery strength (0 to 100) and the charging bit. Output: the number and
// the mute LED bit.
inline constexpr std::uint8_t REPORT_ID = 1;
using InputReport = std::array<std::uint8_t, 3>;

// A Consumer Control application collection with Battery Strength (Generic
// Device Controls), Charging (Battery System), and the Mute LED as its one
// output: an input device with an LED and nothing else, never a key.
std::span<const std::uint8_t> report_descriptor();

// The battery as Veltrac's lines tell it.
struct State {
  std::optional<std::uint8_t> level;  // 1 to 100, once a battery line came
  bool charging = false;

  bool operator==(const State&) const = default;
};

// A battery line's level, tenths of a percent, as the device reports it:
// rounded to the nearest percent, at most 100, and at least 1: a battery
// that still runs is not shown as empty.
std::uint8_t percent(std::uint32_t tenths);

// The state after an event; nullopt for an event that is not the battery's
// (the microphone), which never reaches the device.
std::optional<State> after(const State& state, const companion::Event& event);

// The input report of the state; none before the first level, since the
// kernel would take its 0 for an empty battery.
std::optional<InputReport> input_report(const State& state);

// The uhid messages: the device's creation, an input report, the answer to
// the kernel's GET_REPORT (the input report once the level is known; before
// it, and for any other report, an error, which the kernel gives its reader
// at once as "no data"), the answer to a SET_REPORT (refused: the device has
// no feature report) and the destruction.
uhid_event create_event();
uhid_event input_event(const InputReport& report);
uhid_event get_report_reply(const uhid_event& request, const State& state);
uhid_event set_report_reply(const uhid_event& request);
uhid_event destroy_event();

// When the device is created. Auto: except on Debian 12, whose upower
// (0.99) lists any battery beside an input device as a keyboard; always:
// there too.
enum class Create { Auto, Always };
std::optional<Create> create_setting(std::string_view text);
// Whether the device is created on the system described by this
// os-release(5) text.
bool creates(Create setting, std::string_view os_release);

}  // namespace Veltrac::upower
