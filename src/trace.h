// The trace build's dump of every delivered byte.
#pragma once

#include <cstddef>

#include "text_buffer.h"
#include "veltrac.h"

namespace Veltrac {

// Appends one line per delivered byte ("0F coucou"), an empty line and the
// marker line.
void trace_report(const ReportBuffer& buffer, std::size_t n, TextBuffer& text) noexcept;

}  // namespace Veltrac
