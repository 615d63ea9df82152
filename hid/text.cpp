/*
 * Turns wide text into UTF-8, and UTF-8 into a quoted, escaped form. The conversion gives up at
 * the first unit it cannot represent, while the quoting puts a replacement character for malformed
 * bytes and carries on. Both write characters through append_utf8, which checks nothing itself.
 */
#include "text.h"

#include <charconv>

#include "unicode_tables.h"

namespace Veltrac {
namespace {

bool is_scalar_value(wchar_t unit) {
  const auto value = static_cast<long>(unit);
  return value >= 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the code point at text[i] and advances i past it. A malformed
// sequence yields U+FFFD for its first byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  // The number of continuation bytes to follow; 0 here means a stray continuation byte, as ASCII
  // has already returned.
  const std::size_t length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (length == 0 || i + length > text.size()) return U'\uFFFD';
  // Keeps the lead's payload bits: E2 82 AC has length 2, so the mask is 0x0F, and 2, 0x02, 0x2C
  // combine to U+20AC.
  char32_t c = lead & (0x3F >> length);
  for (std::size_t k = 0; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) return U'\uFFFD';
    c = (c << 6) | (byte & 0x3F);
  }
  // Only a complete sequence moves i past its continuation bytes; after a failure they are decoded
  // again on their own.
  i += length;
  return c;
}

void append_escape(std::string& out, char32_t c) {
  // Enough for any decoded value: four bytes give at most 0x1FFFFF, six hex digits.
  char digits[8];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(c), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t unit : text) {
    if (!is_scalar_value(unit)) return std::nullopt;
    append_utf8(out, static_cast<char32_t>(unit));
  }
  return out;
}

std::string quoted_form(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  // No increment here, since next_code_point always advances i by at least one.
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = next_code_point(utf8, i);
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if ((c >= 0x300 && unicode::is_grapheme_extend(c)) || !unicode::is_printable(c)) {
      append_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace Veltrac
