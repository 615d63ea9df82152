#include "estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Veltrac::companion {
namespace {

// Between two records longer than this, the headset was unseen (the
// computer asleep, the companion not running): that time is no part of a
// rate.
constexpr std::int64_t LONGEST_GAP = 3 * 3600;
// A step of the level of at least JUMP_TENTHS faster than JUMP_RATE is the
// headset's gauge correcting itself, not a discharge: it counts in no rate.
constexpr std::int64_t JUMP_TENTHS = 20;
constexpr double JUMP_RATE = 1000.0 / 3600;  // tenths per second: 100 % an hour
// The past runs that teach the rate: the last ones with a rate.
constexpr std::size_t PAST_RUNS = 6;
// The current run's own rate weighs span / (span + CURRENT_WEIGHT) against
// the learnt one.
constexpr double CURRENT_WEIGHT = 3600;
// A time left longer than this is no estimate.
constexpr double LONGEST_ESTIMATE = 7 * 24 * 3600.0;
constexpr std::uint32_t FULL = 1000;

// One discharge or charge: the levels at the times its records give, with
// the jumps taken out of the levels and the gaps out of the times.
struct Run {
  Charge charge = Charge::Unknown;
  std::vector<std::pair<double, double>> points;  // (seconds, tenths)
  std::int64_t last_time = 0;
  std::uint32_t last_tenths = 0;
  double time_cut = 0;   // the gaps' seconds so far
  double level_cut = 0;  // the jumps' tenths so far
};

// A run's rate in tenths per second, falling for a discharge and rising for
// a charge, with its span; nothing when it defines none.
struct Rate {
  double per_second;
  double span;
};

std::optional<Rate> rate_of(const Run& run) {
  if (run.points.size() < 2) return std::nullopt;
  const auto [first_t, first_l] = run.points.front();
  const auto [last_t, last_l] = run.points.back();
  const double span = last_t - first_t;
  if (span < RATE_SPAN || std::abs(last_l - first_l) < RATE_CHANGE) return std::nullopt;
  // Least squares over the run's points: the noise of single reports
  // evens out.
  double mean_t = 0, mean_l = 0;
  for (const auto& [t, l] : run.points) {
    mean_t += t;
    mean_l += l;
  }
  mean_t /= static_cast<double>(run.points.size());
  mean_l /= static_cast<double>(run.points.size());
  double covariance = 0, variance = 0;
  for (const auto& [t, l] : run.points) {
    covariance += (t - mean_t) * (l - mean_l);
    variance += (t - mean_t) * (t - mean_t);
  }
  if (variance <= 0) return std::nullopt;
  const double slope = covariance / variance;
  if (run.charge == Charge::Charging && slope <= 0) return std::nullopt;
  if (run.charge == Charge::Discharging && slope >= 0) return std::nullopt;
  if (slope == 0) return std::nullopt;
  return Rate{std::abs(slope), span};
}

// Whether a run of unknown charge state falls: a discharge.
Charge kind_of(const Run& run) {
  if (run.charge != Charge::Unknown) return run.charge;
  if (run.points.size() < 2) return Charge::Unknown;
  return run.points.back().second < run.points.front().second ? Charge::Discharging
                                                              : Charge::Charging;
}

// The history split into runs; the last one is the current one when the
// headset is still there.
std::vector<Run> runs_of(std::span<const HistoryRecord> history, bool& present) {
  std::vector<Run> runs;
  bool away = false;  // the headset went away since the current run's last record
  present = false;
  for (const HistoryRecord& record : history) {
    if (!record.tenths) {
      away = true;
      present = false;
      continue;
    }
    present = true;
    const std::uint32_t tenths = std::min(*record.tenths, FULL);
    Run* run = runs.empty() ? nullptr : &runs.back();
    if (run && run->charge == record.charge) {
      const std::int64_t seconds = record.time - run->last_time;
      const double change = static_cast<double>(tenths) - run->last_tenths;
      const bool unseen = away || seconds < 0 || seconds > LONGEST_GAP;
      // Charged while away, or run down while on the charger: another run.
      const bool against = (record.charge == Charge::Discharging && change > 0) ||
                           (record.charge == Charge::Charging && change < 0);
      if (unseen && against) {
        run = nullptr;
      } else {
        if (unseen) run->time_cut += static_cast<double>(seconds);
        const bool jump =
            std::abs(change) >= JUMP_TENTHS &&
            std::abs(change) > JUMP_RATE * static_cast<double>(std::max<std::int64_t>(seconds, 1));
        if (unseen || jump) run->level_cut += change;
        run->points.emplace_back(static_cast<double>(record.time) - run->time_cut,
                                 tenths - run->level_cut);
      }
    } else {
      run = nullptr;
    }
    if (!run) {
      runs.emplace_back();
      run = &runs.back();
      run->charge = record.charge;
      run->points.emplace_back(static_cast<double>(record.time), tenths);
    }
    run->last_time = record.time;
    run->last_tenths = tenths;
    away = false;
  }
  return runs;
}

// The learnt rate of one kind, from the past runs that define one: their
// rates weighed by their spans.
std::optional<double> learnt_rate(const std::vector<Run>& runs, Charge kind) {
  double weighed = 0, spans = 0;
  std::size_t taken = 0;
  for (auto run = runs.rbegin() + 1; run != runs.rend() && taken < PAST_RUNS; ++run) {
    if (kind_of(*run) != kind) continue;
    const auto rate = rate_of(*run);
    if (!rate) continue;
    weighed += rate->per_second * rate->span;
    spans += rate->span;
    ++taken;
  }
  if (!taken) return std::nullopt;
  return weighed / spans;
}

std::optional<std::uint32_t> seconds_for(double tenths, double per_second) {
  if (tenths <= 0 || per_second <= 0) return std::nullopt;
  const double seconds = tenths / per_second;
  if (seconds > LONGEST_ESTIMATE) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(seconds));
}

}  // namespace

TimeLeft estimate(std::span<const HistoryRecord> history) {
  bool present = false;
  const std::vector<Run> runs = runs_of(history, present);
  if (!present || runs.empty()) return {};
  const Run& current = runs.back();
  const auto own = rate_of(current);
  // An unknown charge state is known as a discharge or a charge only from
  // its own rate.
  const Charge kind = current.charge != Charge::Unknown ? current.charge
                      : own                             ? kind_of(current)
                                                        : Charge::Unknown;
  if (kind == Charge::Unknown) return {};
  const auto learnt = learnt_rate(runs, kind);
  std::optional<double> rate;
  if (own && learnt) {
    const double weight = own->span / (own->span + CURRENT_WEIGHT);
    rate = weight * own->per_second + (1 - weight) * *learnt;
  } else if (own) {
    rate = own->per_second;
  } else {
    rate = learnt;
  }
  if (!rate) return {};
  TimeLeft left;
  if (kind == Charge::Discharging)
    left.to_empty = seconds_for(current.last_tenths, *rate);
  else
    left.to_full = seconds_for(static_cast<double>(FULL) - current.last_tenths, *rate);
  return left;
}

}  // namespace Veltrac::companion
