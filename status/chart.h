// The battery history as a picture in the terminal: the level over time,
// charging marked, in plain ASCII so that any terminal and locale shows it.
#pragma once

#include <span>
#include <string>

#include "history.h"

namespace Veltrac::status {

// The last CHART_DAYS of the history up to its last record, `columns` wide
// (at least MIN_COLUMNS), its times in the local time zone; empty when the
// history holds no reading.
std::string history_chart(std::span<const companion::HistoryRecord> history, int columns);

inline constexpr int CHART_DAYS = 7;
inline constexpr int MIN_COLUMNS = 44;

}  // namespace Veltrac::status
