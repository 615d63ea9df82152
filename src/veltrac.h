// Constants and types shared by the monitor run, the decoder and the trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Veltrac {

inline constexpr std::uint16_t TARGET_VENDOR_ID = 0x1B1C;
inline constexpr std::uint16_t TARGET_PRODUCT_ID = 0x0A6B;

inline constexpr std::size_t REPORT_BUFFER_SIZE = 64;

// Receives every input report; a read fills its first n bytes and leaves the
// rest as earlier reads left it.
using ReportBuffer = std::array<std::uint8_t, REPORT_BUFFER_SIZE>;

enum class BuildProfile { MonitorBuild, TraceBuild };

#if defined(VELTRAC_TRACE_BUILD)
inline constexpr BuildProfile BUILD_PROFILE =
    VELTRAC_TRACE_BUILD ? BuildProfile::TraceBuild : BuildProfile::MonitorBuild;
#endif

}  // namespace Veltrac
