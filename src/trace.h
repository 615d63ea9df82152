// The trace build's dump of every delivered byte.
#pragma once

#include <cstddef>

#include "output.h"
#include "veltrac.h"

namespace Veltrac {

// Prints one line per delivered byte ("0F coucou"), an empty line and the
// marker line.
PrintResult trace_report(const ReportBuffer& buffer, std::size_t n);

}  // namespace Veltrac
