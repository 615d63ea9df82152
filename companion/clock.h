// The companions' clock, in a unit of its own, so that a program that
// needs only the time links nothing else of the child's or the files' code.
#pragma once

#include <cstdint>

namespace Veltrac::companion {

// The time on CLOCK_MONOTONIC, the clock of sd-bus's deadlines, in µs.
std::uint64_t monotonic_usec();

}  // namespace Veltrac::companion
