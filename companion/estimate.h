// Time left, from the battery history (history.h): the headset's own rates of
// discharge and of charge, learnt from its past discharges and charges and
// from the current one. Pure: the history is all it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "history.h"

namespace Veltrac::companion {

// Seconds from the history's last record; nothing when unknown.
struct TimeLeft {
  std::optional<std::uint32_t> to_empty;  // while discharging
  std::optional<std::uint32_t> to_full;   // while charging, below 100 %

  bool operator==(const TimeLeft&) const = default;
};

// What the history gives at its last record. Nothing while the headset is
// gone, or without a rate: a rate needs at least RATE_SPAN of a discharge
// (or a charge) and a change of at least RATE_CHANGE; a jump of the level in
// a few seconds, and the time the headset was away or unseen, count in no
// rate. One sample of the current discharge is enough when past ones give a
// rate; the longer it goes on, the more its own rate weighs.
TimeLeft estimate(std::span<const HistoryRecord> history);

inline constexpr std::int64_t RATE_SPAN = 10 * 60;  // seconds
inline constexpr std::int64_t RATE_CHANGE = 10;     // tenths of a percent

}  // namespace Veltrac::companion
