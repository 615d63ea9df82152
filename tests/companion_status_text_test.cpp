// The edges of what the headset's state looks like: the level as waybar's
// text and percentage (the whole percent, halves up), waybar's classes, and
// the tray's icon and status, at and beside each boundary.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "status_text.h"
#include "tray_look.h"

namespace {

using Veltrac::companion::HeadsetState;

struct Look {
  std::optional<std::uint32_t> tenths;
  bool charging;
  std::string text;     // waybar's text
  std::string classes;  // waybar's classes, as the object lists them
  std::string icon;     // the tray's
  std::string status;   // the tray's
};

const std::vector<Look> LOOKS = {
    {854, false, "85 %", "", "veltrac-battery-90", "Active"},
    {855, false, "86 %", "", "veltrac-battery-90", "Active"},
    {859, false, "86 %", "", "veltrac-battery-90", "Active"},
    {845, false, "85 %", "", "veltrac-battery-80", "Active"},
    {849, false, "85 %", "", "veltrac-battery-80", "Active"},
    {850, false, "85 %", "", "veltrac-battery-90", "Active"},
    {994, false, "99 %", "", "veltrac-battery-100", "Active"},
    {995, false, "100 %", "", "veltrac-battery-100", "Active"},
    {1000, false, "100 %", "", "veltrac-battery-100", "Active"},
    // On the charger: full only at 100.0.
    {949, true, "95 %", "\"charging\"", "veltrac-battery-90-charging", "Active"},
    {950, true, "95 %", "\"charging\"", "veltrac-battery-100-charging", "Active"},
    {995, true, "100 %", "\"charging\"", "veltrac-battery-100-charging", "Active"},
    {999, true, "100 %", "\"charging\"", "veltrac-battery-100-charging", "Active"},
    {1000, true, "100 %", "\"charging\"", "veltrac-battery-charged", "Active"},
    // Low at 20.0 and below, critical and asking for attention at 5.0 and
    // below, unless charging.
    {201, false, "20 %", "", "veltrac-battery-20", "Active"},
    {200, false, "20 %", "\"low\"", "veltrac-battery-20", "Active"},
    {199, false, "20 %", "\"low\"", "veltrac-battery-20", "Active"},
    {51, false, "5 %", "\"low\"", "veltrac-battery-10", "Active"},
    {50, false, "5 %", "\"low\", \"critical\"", "veltrac-battery-10", "NeedsAttention"},
    {49, false, "5 %", "\"low\", \"critical\"", "veltrac-battery-0", "NeedsAttention"},
    {50, true, "5 %", "\"charging\", \"low\", \"critical\"", "veltrac-battery-10-charging",
     "Active"},
    {0, false, "0 %", "\"low\", \"critical\"", "veltrac-battery-0", "NeedsAttention"},
    {std::nullopt, false, "? %", "", "veltrac-battery-missing", "Active"},
};

TEST(CompanionStatusText, LevelsAtTheirEdges) {
  for (const Look& look : LOOKS) {
    SCOPED_TRACE((look.tenths ? std::to_string(*look.tenths) + " tenths" : "no level") +
                 (look.charging ? ", charging" : ""));
    const HeadsetState state{true, look.tenths, look.charging, std::nullopt, {}, {}};
    const std::string waybar = Veltrac::companion::waybar_json(state);
    EXPECT_TRUE(waybar.starts_with("{\"text\": \"" + look.text + "\", ")) << waybar;
    std::string tail = "\"class\": [" + look.classes + "]";
    if (look.tenths) tail += ", \"percentage\": " + look.text.substr(0, look.text.size() - 2);
    EXPECT_NE(waybar.find(tail + ", \"alt\": "), std::string::npos) << waybar;
    const auto tray = Veltrac::notify::tray_look(state);
    EXPECT_EQ(tray.icon, look.icon);
    EXPECT_EQ(tray.status, look.status);
  }
}

// The level as the line and the tooltip print it: Veltrac's own tenth.
TEST(CompanionStatusText, LineAndTooltipKeepTheTenth) {
  const HeadsetState state{true, 855, false, true, {}, {}};
  EXPECT_EQ(Veltrac::companion::status_line(state),
            "Headset: battery 85.5 %, not charging, microphone on");
  EXPECT_EQ(Veltrac::companion::tooltip(state), "Battery 85.5 %, not charging — microphone on");
  EXPECT_EQ(Veltrac::companion::status_json(HeadsetState{true, 50, true, false, {}, {}}),
            "{\"connected\": true, \"battery\": 5.0, \"charging\": true, \"microphone\": false, "
            "\"time_to_empty\": null, \"time_to_full\": null}");
}

}  // namespace
