#include "escape.h"

#include <algorithm>

#include "unicode_tables.h"

namespace Veltrac::companion {
namespace {

// The length of the well-formed UTF-8 sequence at the start of the text and
// its code point; 0 for a byte that starts none (a stray continuation byte,
// an overlong form, a surrogate, a value above U+10FFFF, or a cut sequence).
std::size_t sequence(std::string_view text, char32_t& c) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  const std::size_t length = lead >= 0xF5   ? 0
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || text.size() < length) return 0;
  c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if ((byte & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte & 0x3F);
  }
  constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void append_byte_escape(std::string& out, unsigned char byte) {
  constexpr char DIGITS[] = "0123456789abcdef";
  out += "\\x";
  out += DIGITS[byte >> 4];
  out += DIGITS[byte & 0xF];
}

}  // namespace

std::string escaped(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  std::size_t i = 0;
  bool after_escape = true;  // the start, or an escape: no character to combine with
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t length = sequence(text.substr(i), c);
    if (i + std::max<std::size_t>(length, 1) > limit) {
      out += "…";
      break;
    }
    const bool shown =
        length > 0 && unicode::is_printable(c) && !(after_escape && unicode::is_grapheme_extend(c));
    after_escape = !shown;
    if (c == U'\\' && length == 1) {
      out += "\\\\";
    } else if (shown) {
      out.append(text.substr(i, length));
    } else {
      if (length == 0) length = 1;
      for (std::size_t k = 0; k < length; ++k)
        append_byte_escape(out, static_cast<unsigned char>(text[i + k]));
    }
    i += length;
  }
  return out;
}

}  // namespace Veltrac::companion
