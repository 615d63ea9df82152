/*
 * Folds the clock's seconds and nanoseconds into one 64-bit count, dropping the fraction of a
 * microsecond left over.
 */
#include "clock.h"

#include <time.h>

namespace Veltrac::companion {

std::uint64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

}  // namespace Veltrac::companion
