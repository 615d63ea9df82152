// Battery histories made to order, for the estimator's tests and its
// benchmark: a headset discharged and charged at chosen rates, its level
// printed in chosen steps with chosen noise, away, unseen, or with a jump of
// its gauge. Records are written as the companion writes them: when the
// printed level or the charge state changes, and when the headset goes away.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "history.h"

namespace test_support {

using Veltrac::companion::Charge;
using Veltrac::companion::HistoryRecord;

struct Printing {
  std::uint32_t step = 1;   // the headset's steps, in tenths of a percent
  double noise = 0;         // each report off by up to this many tenths
  std::int64_t every = 60;  // seconds between reports
};

class HistoryShape {
 public:
  HistoryShape(double percent, Printing printing = {}, std::int64_t start = 1'700'000'000,
               unsigned seed = 1);

  // The level falls (discharge) or rises (charge) at this many percent an
  // hour for this long; the state's report comes first.
  HistoryShape& discharge(double hours, double percent_per_hour);
  HistoryShape& charge(double hours, double percent_per_hour);
  // The level changes by this many percent an hour (negative: falls) with
  // no charge state reported, as before the first charging report.
  HistoryShape& unreported(double hours, double percent_per_hour);
  // The headset goes away for this long, the level falling by `drop`
  // percent meanwhile; back with the same state.
  HistoryShape& away(double hours, double drop = 0);
  // No record for this long (the companion not running, the computer
  // asleep), the level falling by `drop` percent meanwhile.
  HistoryShape& unseen(double hours, double drop = 0);
  // The gauge corrects itself by this many percent at once.
  HistoryShape& jump(double percent);

  // The headset gone, as the last record.
  HistoryShape& gone();

  const std::vector<HistoryRecord>& records() const { return records_; }
  std::string text() const;
  std::int64_t now() const { return now_; }
  double level() const { return level_; }  // the true level, in percent

 private:
  void run(Charge charge, double hours, double per_hour);
  void report(Charge charge);

  Printing printing_;
  double level_;
  std::int64_t now_;
  std::mt19937 random_;
  Charge charge_ = Charge::Unknown;
  std::vector<HistoryRecord> records_;
};

}  // namespace test_support
