// The time left: the estimator over histories of chosen shapes, and the
// words and shapes in which the state shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimate.h"
#include "history_shapes.h"
#include "status_text.h"

namespace Veltrac::companion {
namespace {

using test_support::HistoryShape;
using test_support::Printing;

constexpr double HOUR = 3600;

// One history and what estimate() must say about it. Side::None expects neither time, Empty
// expects to_empty and Full expects to_full. A side with hours at 0 expects no time either.
struct EstimateCase {
  const char* name;
  std::vector<HistoryRecord> history;
  enum class Side { None, Empty, Full } side;
  double hours = 0;   // the true time left
  // The tolerance grows with the expected time: 9.5 hours at 0.02 allows 0.19 hours either way,
  // 8.5 hours at 0.2 allows 1.7.
  double within = 0;  // as a share of it
};
using Side = EstimateCase::Side;

// Past discharges at 10 % an hour, each followed by a charge to full: what
// a headset in daily use has behind it.
HistoryShape used(Printing printing = {}) {
  HistoryShape shape(100, printing);
  // Six hours at 10 % take 60 % off, from 100 to 40, and one hour at 60 % puts it back. Each round
  // therefore ends at 100, and a discharge added by a case starts from a full battery.
  for (int day = 0; day < 3; ++day) shape.discharge(6, 10).charge(1, 60).unseen(10);
  return shape;
}

// Levels in the literal records are tenths of a percent, times are seconds. The expected hours are
// the level left over the rate: used() at 100 less half an hour at 10 % is 95, and 95 / 10 gives
// 9.5. For charging it is the missing part: 20 plus half an hour at 40 % is 40, and 60 / 40 gives
// 1.5. In the case of the past jump, counting its 20 % would make 60 % in 4 hours, a rate of 15
// and 6.7 hours instead of 10, far outside the 2 % allowed.
const EstimateCase ESTIMATE_CASES[] = {
    {"no history", {}, Side::None},
    {"one sample of a first discharge", HistoryShape(80).discharge(0, 10).records(), Side::None},
    {"a span of seconds",
     {{1000, 853, Charge::Discharging}, {1005, 852, Charge::Discharging}},
     Side::None},
    {"a fall of 1.3 % in half a minute",
     {{1000, 853, Charge::Discharging}, {1030, 840, Charge::Discharging}},
     Side::None},
    {"a fall of 0.5 % in twenty minutes",
     {{1000, 853, Charge::Discharging}, {2200, 848, Charge::Discharging}},
     Side::None},
    {"a jump of the level in seconds", HistoryShape(60).discharge(0, 10).jump(-20).records(),
     Side::None},
    {"the headset gone", used().discharge(1, 10).gone().records(), Side::None},
    {"one sample after past discharges", used().discharge(0, 10).records(), Side::Empty, 10, 0.02},
    {"past discharges and the current half hour", used().discharge(0.5, 10).records(), Side::Empty,
     9.5, 0.02},
    {"past discharges in 5 % steps", used({50, 0, 60}).discharge(1, 10).records(), Side::Empty, 9,
     0.15},
    {"the last half hour alone, with noise",
     HistoryShape(90, {1, 3, 60}).discharge(0.5, 10).records(), Side::Empty, 8.5, 0.2},
    {"the last half hour alone, in 1 % steps",
     HistoryShape(90, {10, 0, 60}).discharge(0.5, 10).records(), Side::Empty, 8.5, 0.2},
    {"a jump in a past discharge counts in no rate",
     HistoryShape(100)
         .discharge(2, 10)
         .jump(-20)
         .discharge(2, 10)
         .charge(1, 60)
         .discharge(0, 10)
         .records(),
     Side::Empty, 10, 0.02},
    {"the time away counts in no rate",
     HistoryShape(100)
         .discharge(2, 10)
         .away(10)
         .discharge(2, 10)
         .charge(1, 60)
         .discharge(0, 10)
         .records(),
     Side::Empty, 10, 0.02},
    {"the time unseen counts in no rate",
     HistoryShape(100)
         .discharge(2, 10)
         .unseen(8)
         .discharge(2, 10)
         .charge(1, 60)
         .discharge(0, 10)
         .records(),
     Side::Empty, 10, 0.02},
    {"the current discharge goes on after the headset was away",
     HistoryShape(100).discharge(1, 20).away(12).discharge(0.5, 20).records(), Side::Empty, 3.5,
     0.05},
    {"a change of rate: the current discharge weighs more as it goes on",
     used().discharge(3, 20).records(), Side::Empty, 2, 0.2},
    {"no charge state reported, the level falling", HistoryShape(80).unreported(1, -10).records(),
     Side::Empty, 7, 0.05},
    {"no charge state reported, the level rising", HistoryShape(20).unreported(0.5, 40).records(),
     Side::Full, 1.5, 0.05},
    {"no charge state reported, one sample", used().unreported(0, -10).records(), Side::None},
    {"no charge state reported, a few minutes", used().unreported(0.05, -10).records(), Side::None},
    {"charging after past charges",
     HistoryShape(50).charge(1, 40).discharge(2, 10).charge(0, 40).records(), Side::Full, 0.75,
     0.02},
    {"charging alone for half an hour", HistoryShape(20).charge(0.5, 40).records(), Side::Full, 1.5,
     0.05},
    {"charged full", HistoryShape(60).charge(1.5, 40).records(), Side::None},
    {"charging, with only past discharges", used().charge(0, 40).records(), Side::Full, 0, 0},
};

TEST(TimeLeft, EstimateOfEachShape) {
  for (const EstimateCase& c : ESTIMATE_CASES) {
    SCOPED_TRACE(c.name);
    const TimeLeft left = estimate(c.history);
    // A battery either empties or fills, so the time for the other direction must be absent in
    // each case. For Side::None, shown is to_empty and other is to_full, so both are checked.
    const auto& shown = c.side == Side::Full ? left.to_full : left.to_empty;
    const auto& other = c.side == Side::Full ? left.to_empty : left.to_full;
    EXPECT_FALSE(other) << *other;
    if (c.side == Side::None || c.hours == 0) {
      EXPECT_FALSE(shown) << *shown;
      continue;
    }
    // An ASSERT leaves the test function, so the empty optional is not dereferenced below; the
    // cases after it are then not run.
    ASSERT_TRUE(shown);
    // The estimate is in seconds and the table in hours.
    EXPECT_NEAR(*shown / HOUR, c.hours, c.hours * c.within);
  }
}

TEST(TimeLeft, Words) {
  struct Case {
    std::uint32_t seconds;
    const char* words;
  };
  // Most pairs sit at a rounding edge. 149 s is just short of half of five minutes, and 150 s
  // already gives 5 min. 3569 s is 59 min 29 s and becomes 1 h, without a minute part. 35699 s is
  // 9 h 54 min 59 s and still gives 9 h 50 min; one second more gives 10 h. From there on whole
  // hours are shown, so 45000 s, 12 h 30 min, goes up to 13 h, and a week stays in hours.
  const Case cases[] = {
      {0, "less than 5 min"}, {149, "less than 5 min"},
      {150, "5 min"},         {2400, "40 min"},
      {3569, "1 h"},          {3600, "1 h"},
      {5399, "1 h 30 min"},   {12000, "3 h 20 min"},
      {35699, "9 h 50 min"},  {35700, "10 h"},
      {45000, "13 h"},        {7 * 24 * 3600, "168 h"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_words(c.seconds), c.words) << c.seconds;
}

TEST(TimeLeft, InEveryShapeOfTheState) {
  // As the expected texts show, the values are: connected, battery in tenths of a percent,
  // charging, microphone on, seconds to empty and seconds to full. {} means that there is no
  // estimate.
  HeadsetState discharging{true, 853, false, true, 12000, {}};
  HeadsetState charging{true, 853, true, false, {}, 2400};
  HeadsetState unknown{true, 853, false, true, {}, {}};
  EXPECT_EQ(status_line(discharging),
            "Headset: battery 85.3 %, not charging, about 3 h 20 min left, microphone on");
  EXPECT_EQ(status_line(charging),
            "Headset: battery 85.3 %, charging, full in 40 min, microphone muted");
  // Without an estimate the phrase and its comma drop out; the line shows no placeholder.
  EXPECT_EQ(status_line(unknown), "Headset: battery 85.3 %, not charging, microphone on");
  EXPECT_EQ(tooltip(discharging),
            "Battery 85.3 %, not charging, about 3 h 20 min left — microphone on");
  // JSON carries the plain seconds, 2400, where the text says 40 min. Both time keys are present,
  // and the one without a value is null.
  EXPECT_EQ(status_json(charging),
            R"({"connected": true, "battery": 85.3, "charging": true, "microphone": false, )"
            R"("time_to_empty": null, "time_to_full": 2400})");
  EXPECT_EQ(status_json(discharging),
            R"({"connected": true, "battery": 85.3, "charging": false, "microphone": true, )"
            R"("time_to_empty": 12000, "time_to_full": null})");
  // The copy keeps its battery level, charge state and time; just the connection is gone. The
  // nulls below thus show that old values are held back, not that there were none.
  HeadsetState gone = discharging;
  gone.connected = false;
  EXPECT_EQ(status_json(gone),
            R"({"connected": false, "battery": null, "charging": null, "microphone": null, )"
            R"("time_to_empty": null, "time_to_full": null})");
  // The level is 85 in text and percentage, but the tooltip keeps the 85.3.
  EXPECT_EQ(waybar_json(charging),
            R"({"text": "85 %", "tooltip": "Battery 85.3 %, charging, full in 40 min — )"
            R"(microphone muted", "class": ["charging"], "percentage": 85, "alt": "charging"})");
}

}  // namespace
}  // namespace Veltrac::companion
