// Character classes of the quoted text form, from the Unicode 16.0 tables.
#pragma once

namespace Veltrac::unicode {

// False for general category Cc, Cf, Cs, Co, Cn, Zl and Zp, for Zs other than
// U+0020, and for every value above U+10FFFF.
bool is_printable(char32_t c) noexcept;

// True for code points with the Grapheme_Extend property; false above U+10FFFF.
bool is_grapheme_extend(char32_t c) noexcept;

}  // namespace Veltrac::unicode
