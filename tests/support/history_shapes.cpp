/*
 * Plays a battery's life forward and keeps the records it would leave. Each stretch moves a clock
 * and an exact level, then hands the level to report, which adds noise, rounds and drops repeats.
 * Calls build on each other in order: away, unseen and jump reuse the charge state of the last
 * run, or Unknown before the first.
 */
#include "history_shapes.h"

#include <algorithm>
#include <cmath>

namespace test_support {

HistoryShape::HistoryShape(double percent, Printing printing, std::int64_t start, unsigned seed)
    : printing_(printing), level_(percent), now_(start), random_(seed) {}

void HistoryShape::report(Charge charge) {
  std::uniform_real_distribution<double> noise(-printing_.noise, printing_.noise);
  // Noise goes into the printed value alone; level_ stays exact, so errors do not add up.
  const double tenths =
      std::clamp(level_ * 10 + (printing_.noise ? noise(random_) : 0), 0.0, 1000.0);
  const std::uint32_t step = printing_.step;
  // Rounds to the nearest step, which must not be 0: 47.3 percent in steps of 50 is 473 / 50 =
  // 9.46, so 450. Steps of 400 would turn 1000 into 1200, hence the cap below.
  const auto printed = static_cast<std::uint32_t>(std::lround(tenths / step)) * step;
  const HistoryRecord record{now_, std::min<std::uint32_t>(printed, 1000), charge};
  // A record without a level differs from any reading, so the first report after gone or away is
  // kept.
  if (!records_.empty() && records_.back().tenths == record.tenths &&
      records_.back().charge == record.charge)
    return;
  records_.push_back(record);
}

void HistoryShape::run(Charge charge, double hours, double per_hour) {
  charge_ = charge;
  report(charge);
  // A part of an interval is dropped: 0.99 hours at 60 seconds gives 59 reports.
  const auto reports =
      static_cast<std::int64_t>(hours * 3600 / static_cast<double>(printing_.every));
  for (std::int64_t i = 0; i < reports; ++i) {
    now_ += printing_.every;
    level_ =
        std::clamp(level_ + per_hour * static_cast<double>(printing_.every) / 3600, 0.0, 100.0);
    report(charge);
  }
}

HistoryShape& HistoryShape::discharge(double hours, double percent_per_hour) {
  run(Charge::Discharging, hours, -percent_per_hour);
  return *this;
}

HistoryShape& HistoryShape::charge(double hours, double percent_per_hour) {
  run(Charge::Charging, hours, percent_per_hour);
  return *this;
}

HistoryShape& HistoryShape::unreported(double hours, double percent_per_hour) {
  run(Charge::Unknown, hours, percent_per_hour);
  return *this;
}

HistoryShape& HistoryShape::gone() {
  records_.push_back(HistoryRecord{now_, std::nullopt, Charge::Unknown});
  return *this;
}

HistoryShape& HistoryShape::away(double hours, double drop) {
  records_.push_back(HistoryRecord{now_, std::nullopt, Charge::Unknown});
  now_ += static_cast<std::int64_t>(hours * 3600);
  level_ = std::clamp(level_ - drop, 0.0, 100.0);
  report(charge_);
  return *this;
}

HistoryShape& HistoryShape::unseen(double hours, double drop) {
  now_ += static_cast<std::int64_t>(hours * 3600);
  level_ = std::clamp(level_ - drop, 0.0, 100.0);
  report(charge_);
  return *this;
}

HistoryShape& HistoryShape::jump(double percent) {
  // Puts the new level at a later time than the record before it.
  now_ += 2;
  level_ = std::clamp(level_ + percent, 0.0, 100.0);
  report(charge_);
  return *this;
}

std::string HistoryShape::text() const {
  std::string text;
  for (const HistoryRecord& record : records_) text += Veltrac::companion::history_line(record);
  return text;
}

}  // namespace test_support
