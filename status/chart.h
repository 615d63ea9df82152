// The battery history as a picture in the terminal: the level over time,
// charging marked, in block characters for a UTF-8 terminal and in plain
// ASCII for any other.
#pragma once

#include <span>
#include <string>

#include "history.h"

namespace Veltrac::status {

// The last CHART_DAYS of the history up to its last record, `columns` wide
// (at least MIN_COLUMNS), its times in the local time zone, in UTF-8's
// block characters or in ASCII; empty when the history holds no reading.
std::string history_chart(std::span<const companion::HistoryRecord> history, int columns,
                          bool utf8);

inline constexpr int CHART_DAYS = 7;
inline constexpr int MIN_COLUMNS = 44;

}  // namespace Veltrac::status
