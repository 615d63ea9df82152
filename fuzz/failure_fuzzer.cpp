// Fuzzes building a failure from one of hidapi's wide error texts and its two
// renderings.
//
// Input: the first byte chooses how the rest becomes wide code units: even,
// each 4 bytes are one raw 32-bit unit (any value, negative ones included);
// odd, each 3 bytes are one unit below 0x200000, so that most units are
// characters and some are surrogates or beyond U+10FFFF. A zero unit ends the
// text, as the terminating zero does.
//
// Checked: a text with a unit that is not a Unicode scalar value gives
// LibraryErrorEmpty; any other gives LibraryError whose display text is
// "hidapi error: " and the text unchanged, and whose debug text holds the text
// in quoted form. The quoted form undoes exactly to the text, holds no
// unescaped control, non-printable or grapheme-extending character, escapes
// nothing it need not escape, and copies printable ASCII other than the double
// quote and the backslash unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "unicode_tables.h"

namespace {

using Veltrac::HidFailure;
using Veltrac::HidFailureKind;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "failure_fuzzer: %s: %.*s\n", what,
               static_cast<int>(detail.size() > 400 ? 400 : detail.size()), detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

bool is_scalar_value(std::int64_t unit) {
  return unit >= 0 && unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
}

// Decodes well-formed UTF-8; nothing for any malformed, overlong or
// out-of-range sequence.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead < 0x80                   ? 0
                              : lead >= 0xC2 && lead < 0xE0 ? 1
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xF0 && lead < 0xF5 ? 3
                                                            : 4;
    if (extra == 4 || (extra > 0 && i + extra >= text.size())) return std::nullopt;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (byte & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || !is_scalar_value(c)) return std::nullopt;
    out += c;
    i += extra + 1;
  }
  return out;
}

bool needs_escape(char32_t c) {
  return (c >= 0x300 && Veltrac::unicode::is_grapheme_extend(c)) ||
         !Veltrac::unicode::is_printable(c);
}

// Undoes the quoted form, checking each piece on the way: the characters it
// stands for, or nothing when it is not a well-formed quoted form.
std::optional<std::u32string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const auto body = decode_utf8(quoted.substr(1, quoted.size() - 2));
  if (!body) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < body->size(); ++i) {
    const char32_t c = (*body)[i];
    if (c != U'\\') {
      // Copied as it is: only a printable character that is neither a
      // grapheme extender nor the quote.
      if (c == U'"' || needs_escape(c)) return std::nullopt;
      out += c;
      continue;
    }
    if (++i >= body->size()) return std::nullopt;
    switch ((*body)[i]) {
      case U'\\': out += U'\\'; continue;
      case U'"': out += U'"'; continue;
      case U'n': out += U'\n'; continue;
      case U'r': out += U'\r'; continue;
      case U't': out += U'\t'; continue;
      case U'0': out += U'\0'; continue;
      case U'u': break;
      default: return std::nullopt;
    }
    // \u{hex}: lower-case digits without leading zeros, for a character that
    // has no shorter escape and must be escaped.
    if (++i >= body->size() || (*body)[i] != U'{') return std::nullopt;
    std::size_t digits = 0;
    char32_t value = 0;
    for (++i; i < body->size() && (*body)[i] != U'}'; ++i, ++digits) {
      const char32_t d = (*body)[i];
      if (!((d >= U'0' && d <= U'9') || (d >= U'a' && d <= U'f')) || digits == 6)
        return std::nullopt;
      if (digits == 0 && d == U'0') return std::nullopt;
      value = value * 16 + (d <= U'9' ? d - U'0' : d - U'a' + 10);
    }
    if (i >= body->size() || digits == 0) return std::nullopt;
    if (value == U'\0' || value == U'\t' || value == U'\r' || value == U'\n') return std::nullopt;
    if (!is_scalar_value(value) || !needs_escape(value)) return std::nullopt;
    out += value;
  }
  return out;
}

std::vector<wchar_t> units_of(const std::uint8_t* data, std::size_t size) {
  std::vector<wchar_t> units;
  if (size == 0) return units;
  const std::size_t width = data[0] % 2 == 0 ? 4 : 3;
  for (std::size_t i = 1; i + width <= size; i += width) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value |= std::uint32_t{data[i + k]} << (8 * k);
    if (width == 3) value &= 0x1FFFFF;
    units.push_back(static_cast<wchar_t>(static_cast<std::int32_t>(value)));
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<wchar_t> units = units_of(data, size);
  units.push_back(L'\0');

  std::u32string text;  // the characters hidapi's text stands for
  bool valid = true;
  for (const wchar_t* unit = units.data(); *unit != L'\0'; ++unit) {
    valid = valid && is_scalar_value(*unit);
    text += static_cast<char32_t>(*unit);
  }

  const HidFailure failure = HidFailure::from_error_text(units.data());
  if (!valid) {
    check(failure.kind() == HidFailureKind::LibraryErrorEmpty, "an invalid text was kept");
    check(failure.text().empty(), "LibraryErrorEmpty with a text");
    check(failure.display_text() == "hidapi error: (could not get error message)", "display text",
          failure.display_text());
    check(failure.debug_text() == "HidApiErrorEmpty", "debug text", failure.debug_text());
    return 0;
  }

  check(failure.kind() == HidFailureKind::LibraryError, "a valid text was dropped");
  check(decode_utf8(failure.text()) == text, "the text is not the UTF-8 of the code units",
        failure.text());
  check(failure.display_text() == "hidapi error: " + failure.text(), "display text",
        failure.display_text());

  const std::string debug = failure.debug_text();
  static constexpr std::string_view PREFIX = "HidApiError { message: ";
  static constexpr std::string_view SUFFIX = " }";
  check(debug.starts_with(PREFIX) && debug.ends_with(SUFFIX), "debug text frame", debug);
  const std::string_view quoted =
      std::string_view(debug).substr(PREFIX.size(), debug.size() - PREFIX.size() - SUFFIX.size());
  check(unquote(quoted) == text, "the quoted form does not undo to the text", quoted);

  // Printable ASCII other than the quote and the backslash stands for itself:
  // removing everything else from both leaves the same characters.
  std::string plain_text, plain_quoted;
  for (char32_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != U'"' && c != U'\\') plain_text += static_cast<char>(c);
  }
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '\\') {  // skip the escape
      ++i;
      if (i < quoted.size() && quoted[i] == 'u') i = quoted.find('}', i);
      if (i >= quoted.size()) break;
      continue;
    }
    if (i != 0 && i + 1 != quoted.size() && c >= 0x20 && c < 0x7F && c != '"') plain_quoted += c;
  }
  check(plain_text == plain_quoted, "printable ASCII was not copied unchanged", quoted);
  return 0;
}
