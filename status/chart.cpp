/*
 * Draws the battery history as text in two passes: history_chart first picks the time window and
 * settles a height and a mark for each column, then builds the rows from the top down, the axis
 * and the times at both ends. The records are walked once, in step with the columns, so they are
 * expected oldest first. The result is one string ending in a newline, or an empty one when no
 * record has a reading.
 */
#include "chart.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace Veltrac::status {
namespace {

using companion::Charge;
using companion::HistoryRecord;

constexpr int ROWS = 10;  // 10 % each
constexpr int LABEL = 5;  // "100 |"

// The characters of the picture, one column each.
struct Glyphs {
  const char* discharging;  // also for a charge state not reported
  const char* charging;
  const char* side;
  const char* axis;
  const char* corner;
};
constexpr Glyphs ASCII{"#", "+", "|", "-", "+"};
constexpr Glyphs BLOCKS{"\u2588", "\u2592", "\u2502", "\u2500", "\u2514"};

std::string local_time(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32] = "";
  if (::localtime_r(&time, &local)) std::strftime(text, sizeof text, "%b %d %H:%M", &local);
  return text;
}

}  // namespace

std::string history_chart(std::span<const HistoryRecord> history, int columns, bool utf8) {
  const Glyphs& glyphs = utf8 ? BLOCKS : ASCII;
  const auto first_reading = std::find_if(
      history.begin(), history.end(), [](const HistoryRecord& r) { return r.tenths.has_value(); });
  if (first_reading == history.end()) return {};
  const std::int64_t end = history.back().time;
  // The window opens at the first reading or CHART_DAYS before the end, whichever is later. The
  // inner min keeps start from passing end when that reading is dated after the last record, so
  // span is not negative.
  const std::int64_t start =
      std::max(std::min(first_reading->time, end), end - std::int64_t{CHART_DAYS} * 24 * 3600);
  const int width = std::max(columns, MIN_COLUMNS) - LABEL;
  const std::int64_t span = end - start;

  // Each column shows the reading at its end: its level's rows and whether
  // it was charging; nothing while the headset was away.
  std::vector<int> heights(static_cast<std::size_t>(width), 0);
  // Strings rather than chars, since a block character takes three bytes in UTF-8.
  std::vector<const char*> marks(static_cast<std::size_t>(width), " ");
  std::size_t next = 0;
  const HistoryRecord* shown = nullptr;
  for (int column = 0; column < width; ++column) {
    // The last column comes to exactly end. Records from before start are taken up by column 0,
    // and the latest of them carries into the window.
    const std::int64_t until = start + span * (column + 1) / width;
    while (next < history.size() && history[next].time <= until) shown = &history[next++];
    if (!shown || !shown->tenths) continue;
    const std::uint32_t tenths = std::min<std::uint32_t>(*shown->tenths, 1000);
    // Rounds to the nearest row: 449 tenths give (449 + 50) / 100 = 4, and 450 give 5. A low
    // charge such as 20 tenths would round to 0 and is raised to 1, so that it still shows.
    heights[column] = std::max<int>(static_cast<int>((tenths + 50) / 100), tenths > 0 ? 1 : 0);
    marks[column] = shown->charge == Charge::Charging ? glyphs.charging : glyphs.discharging;
  }

  std::string chart = std::string("Headset battery: ") + glyphs.discharging + " not charging, " +
                      glyphs.charging + " charging\n";
  for (int row = ROWS; row >= 1; --row) {
    // Every other row labelled with its level.
    const std::string number = row % 2 == 0 ? std::to_string(row * 10) : "";
    std::string line = std::string(3 - number.size(), ' ') + number + " " + glyphs.side;
    for (int column = 0; column < width; ++column)
      line += heights[column] >= row ? marks[column] : " ";
    while (line.ends_with(' ')) line.pop_back();
    chart += line + "\n";
  }
  chart += std::string("  0 ") + glyphs.corner;
  for (int column = 0; column < width; ++column) chart += glyphs.axis;
  chart += "\n";
  const std::string from = local_time(start), to = local_time(end);
  // The times begin under the corner, one column before the plot: at 44 columns the plot is 39
  // wide and the room 40. The end's time is left out where it would touch the start's.
  const std::size_t room = static_cast<std::size_t>(width) + 1;
  chart += std::string(LABEL - 1, ' ') + from;
  if (room > from.size() + to.size())
    chart += std::string(room - from.size() - to.size(), ' ') + to;
  return chart + "\n";
}

}  // namespace Veltrac::status
