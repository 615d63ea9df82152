// The time left's accuracy: the estimator over generated histories
// (tests/support/history_shapes.h) of constant rates, in fine and coarse
// steps, with noise, a change of rate and gaps, asked at points of the
// current discharge (or charge) and compared with the true time left.
// Prints one Markdown row per shape: the largest error over the seeds at
// each point, and the goal.
//   veltrac_estimate_bench SEEDS
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "estimate.h"
#include "history_shapes.h"

namespace {

using test_support::HistoryShape;
using test_support::Printing;
using Veltrac::companion::estimate;
using Veltrac::companion::HistoryRecord;

struct Shape {
  std::string name;
  // The history before the current discharge or charge.
  std::function<void(HistoryShape&)> past;
  double start_percent;  // where the current one starts
  double per_hour;       // its true rate: falling for a discharge, rising for a charge
  Printing printing;
  std::vector<double> hours;  // the points at which the estimate is asked
  double goal;                // the largest error allowed; 0: none
};

// Three days of past discharges at this rate, from full, each followed by a
// charge at 60 % an hour and a night unseen.
std::function<void(HistoryShape&)> days(double per_hour, bool gaps = false) {
  return [=](HistoryShape& shape) {
    for (int day = 0; day < 3; ++day) {
      shape.discharge(2, per_hour);
      if (gaps) shape.away(1.5).unseen(4);
      shape.discharge(2, per_hour).charge(1.5, 60).unseen(10);
    }
  };
}
void nothing(HistoryShape&) {}

const std::vector<double> WITH_PAST = {0, 0.25, 0.5, 1, 2, 4};
const std::vector<double> ALONE = {0.5, 1, 2, 4};

// The points at which the estimate is asked, as the table's columns.
const std::vector<double> POINTS = {0, 0.25, 0.5, 1, 2, 4};

// The largest relative error of the shape's estimates over the seeds at one
// point; nothing when the point is not asked, infinity when an estimate is
// not given.
std::optional<double> largest_error(const Shape& shape, double hours, int seeds) {
  if (std::find(shape.hours.begin(), shape.hours.end(), hours) == shape.hours.end())
    return std::nullopt;
  double largest = 0;
  const bool charging = shape.per_hour > 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    HistoryShape history(100, shape.printing, 1'700'000'000, static_cast<unsigned>(seed));
    shape.past(history);
    // The current one starts where the shape says, after the past.
    history.unseen(1, history.level() - shape.start_percent);
    if (charging)
      history.charge(hours, shape.per_hour);
    else
      history.discharge(hours, -shape.per_hour);
    const double left =
        charging ? (100 - history.level()) / shape.per_hour : history.level() / -shape.per_hour;
    const auto got = estimate(history.records());
    const auto& seconds = charging ? got.to_full : got.to_empty;
    if (!seconds) return std::numeric_limits<double>::infinity();
    largest = std::max(largest, std::abs(*seconds / 3600.0 - left) / left);
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const Printing fine{1, 0, 60}, coarse{10, 0, 60}, steps_of_5{50, 0, 60}, noisy{1, 5, 60};
  const std::vector<Shape> shapes = {
      {"10 %/h, after past discharges at 10 %/h, 0.1 % steps", days(10), 95, -10, fine, WITH_PAST,
       0.15},
      {"5 %/h, after past discharges at 5 %/h, 1 % steps", days(5), 95, -5, coarse, WITH_PAST,
       0.15},
      {"20 %/h, after past discharges at 20 %/h, 5 % steps", days(20), 95, -20, steps_of_5,
       WITH_PAST, 0.15},
      {"10 %/h, after past discharges at 10 %/h, noise ±0.5 %", days(10), 95, -10, noisy, WITH_PAST,
       0.15},
      {"10 %/h, after past discharges with the headset away and unseen between", days(10, true), 95,
       -10, fine, WITH_PAST, 0.15},
      {"10 %/h from the last half hour alone, 0.1 % steps", nothing, 95, -10, fine, ALONE, 0.20},
      {"5 %/h from the last half hour alone, 1 % steps", nothing, 95, -5, coarse, ALONE, 0.20},
      {"10 %/h from the last half hour alone, noise ±0.5 %", nothing, 95, -10, noisy, ALONE, 0.20},
      {"a change of rate: 20 %/h after past discharges at 10 %/h", days(10), 95, -20, fine,
       WITH_PAST, 0},
      {"a change of rate: 5 %/h after past discharges at 10 %/h", days(10), 95, -5, fine, WITH_PAST,
       0},
      {"charging at 60 %/h after past charges at 60 %/h (time to full)",
       days(10),
       10,
       60,
       fine,
       {0, 0.25, 0.5, 1},
       0.15},
  };
  std::printf(
      "The time left against the truth: the largest error over %d seeds at each point of the "
      "current discharge (or charge), hours into it\n\n",
      seeds);
  std::printf("| history |");
  for (const double hours : POINTS) std::printf(" %g h |", hours);
  std::printf(" goal |\n| --- |");
  for (std::size_t i = 0; i < POINTS.size(); ++i) std::printf(" ---: |");
  std::printf(" ---: |\n");
  for (const Shape& shape : shapes) {
    std::printf("| %s |", shape.name.c_str());
    for (const double hours : POINTS) {
      const auto error = largest_error(shape, hours, seeds);
      if (!error)
        std::printf(" |");
      else if (std::isinf(*error))
        std::printf(" none |");
      else
        std::printf(" %.1f %% |", *error * 100);
    }
    if (shape.goal)
      std::printf(" ± %d %% |\n", static_cast<int>(std::lround(shape.goal * 100)));
    else
      std::printf(" – |\n");
  }
  return 0;
}
