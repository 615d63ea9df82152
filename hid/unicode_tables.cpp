// Character classes of the quoted text form. The ranges come from the
// Unicode 16.0 data through tools/unicode/generate.mjs (unicode_ranges.inc);
// the lookups are here.

#include "unicode_tables.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace Veltrac::unicode {
namespace {

struct Range {
  char32_t first, last;
};

// NOT_PRINTABLE and GRAPHEME_EXTEND: sorted, disjoint, inclusive ranges.
// The generator stops unless U+0000..U+001F is the first not-printable range
// and U+007F starts the next, and no Grapheme_Extend character is ASCII.
#include "unicode_ranges.inc"

template <std::size_t N>
bool contains(const Range (&ranges)[N], char32_t c) noexcept {
  // The first range whose last code point is not below c.
  const auto below = [](const Range& range, char32_t v) { return range.last < v; };
  const Range* r = std::lower_bound(std::begin(ranges), std::end(ranges), c, below);
  return r != std::end(ranges) && r->first <= c;
}

}  // namespace

bool is_printable(char32_t c) noexcept {
  if (c < 0x7F) return c >= 0x20;
  if (c > 0x10FFFF) return false;
  return !contains(NOT_PRINTABLE, c);
}

bool is_grapheme_extend(char32_t c) noexcept {
  if (c < GRAPHEME_EXTEND[0].first) return false;
  return contains(GRAPHEME_EXTEND, c);
}

}  // namespace Veltrac::unicode
