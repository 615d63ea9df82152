/*
 * Checks the character classes and the quoted form of text against two sources: a short table of
 * chosen characters, and a dump with one flag byte for each of the 0x110000 code points. The table
 * test needs nothing from outside, while the two sweeps read the dump that VELTRAC_UNICODE_DUMP
 * names and skip themselves when it is not set. Both sweeps use the code point as the index into
 * the dump, count the differences and print the first ten, so wrong tables give a short log and a
 * total.
 */
#include "unicode_tables.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Veltrac::unicode::is_grapheme_extend;
using Veltrac::unicode::is_printable;

// Pads to at least four digits: 0x41 gives U+0041 and 0x10FFFF gives U+10FFFF. The longest result,
// U+FFFFFFFF, takes 11 bytes with its terminator.
std::string u_plus(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The two flags are independent: U+0300 has both and U+200C only the second. The value may lie
// past 0x10FFFF, where both must be false.
struct Case {
  char32_t c;
  bool printable;
  bool extend;
  const char* what;
};

// Edges of the two classes, and characters whose class differs between
// Unicode versions (a table built from other data gets these wrong).
constexpr Case CASES[] = {
    {0x0000, false, false, "NUL, Cc"},
    {0x001F, false, false, "last C0 control"},
    {0x0020, true, false, "plain space, the one printable Zs"},
    {0x0041, true, false, "A"},
    {0x007E, true, false, "last printable ASCII"},
    {0x007F, false, false, "DEL, Cc"},
    {0x0085, false, false, "NEL, C1 control"},
    {0x00A0, false, false, "no-break space, Zs"},
    {0x00A1, true, false, "inverted exclamation mark, just after a Zs"},
    {0x00AD, false, false, "soft hyphen, Cf"},
    {0x0300, true, true, "combining grave accent, first Grapheme_Extend"},
    {0x036F, true, true, "last of the combining diacritical marks"},
    {0x0370, true, false, "Greek capital heta, just after them"},
    {0x09BE, true, true, "Bengali vowel sign AA: Mc yet Grapheme_Extend"},
    {0x1ACF, false, false, "unassigned in 16.0, a combining mark from 17.0 on"},
    {0x1C89, true, false, "Cyrillic capital TJE, new in 16.0"},
    {0x200B, false, false, "zero width space, Cf"},
    {0x200C, false, true, "zero width non-joiner: Cf and Grapheme_Extend"},
    {0x200D, false, false, "zero width joiner, Cf, not Grapheme_Extend"},
    {0x2028, false, false, "line separator, Zl"},
    {0x2029, false, false, "paragraph separator, Zp"},
    {0x3000, false, false, "ideographic space, Zs"},
    {0xD800, false, false, "first surrogate, Cs"},
    {0xDFFF, false, false, "last surrogate, Cs"},
    {0xE000, false, false, "first private use, Co"},
    {0xFE0F, true, true, "variation selector 16"},
    {0xFEFF, false, false, "byte order mark, Cf"},
    {0xFF9E, true, true, "halfwidth voiced sound mark: Lm yet Grapheme_Extend"},
    {0xFFFD, true, false, "replacement character"},
    {0xFFFE, false, false, "noncharacter, Cn"},
    {0x10D69, true, true, "Garay vowel sign E, new in 16.0"},
    {0x1E5EE, true, true, "Ol Onal sign mu, new in 16.0"},
    {0x1F600, true, false, "grinning face"},
    {0xE0001, false, false, "language tag, Cf"},
    {0xE0020, false, true, "tag space: Cf and Grapheme_Extend"},
    {0xE0100, true, true, "variation selector 17"},
    {0x10FFFD, false, false, "last private use, Co"},
    {0x10FFFF, false, false, "last code point, noncharacter"},
    {0x110000, false, false, "first value past the code space"},
    {0xFFFFFFFF, false, false, "largest char32_t"},
};

TEST(UnicodeTables, NamedCharacters) {
  for (const Case& t : CASES) {
    // Names the character in the message of a failed check below, which would otherwise show only
    // true and false.
    SCOPED_TRACE(u_plus(t.c) + " " + t.what);
    EXPECT_EQ(is_printable(t.c), t.printable);
    EXPECT_EQ(is_grapheme_extend(t.c), t.extend);
  }
}

// The dump holds one byte per code point, worked out from the Unicode data
// apart from the generated ranges: bit 0 printable, bit 1 Grapheme_Extend.
std::vector<unsigned char> read_dump() {
  const char* path = std::getenv("VELTRAC_UNICODE_DUMP");
  // Unset and empty both give no bytes here; LOAD_DUMP tells them apart.
  if (path == nullptr || *path == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so it fails the size check in LOAD_DUMP.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A macro, because GTEST_SKIP and ASSERT_EQ return from the function they stand in: inside a
// helper they would leave only the helper and the test would run on. It also declares the vector
// in the test's own scope. An unset variable skips the test, but one that is set to an empty,
// unreadable or short dump fails it.
#define LOAD_DUMP(flags)                                                                        \
  const std::vector<unsigned char> flags = read_dump();                                         \
  if (std::getenv("VELTRAC_UNICODE_DUMP") == nullptr) {                                         \
    GTEST_SKIP() << "VELTRAC_UNICODE_DUMP is not set (write it with tools/unicode/dump.mjs)";   \
  }                                                                                             \
  ASSERT_EQ(flags.size(), 0x110000u) << "VELTRAC_UNICODE_DUMP is not a dump of the whole code " \
                                        "space"

TEST(UnicodeTables, WholeCodeSpaceMatchesData) {
  LOAD_DUMP(flags);
  int mismatches = 0;
  for (char32_t c = 0; c < flags.size(); ++c) {
    const bool printable = (flags[c] & 1) != 0;
    const bool extend = (flags[c] & 2) != 0;
    if (is_printable(c) == printable && is_grapheme_extend(c) == extend) continue;
    // The count goes on past ten, so the check after the loop reports the full number.
    if (++mismatches <= 10) {
      ADD_FAILURE() << u_plus(c) << ": data says printable=" << printable
                    << " grapheme_extend=" << extend << ", tables say printable=" << is_printable(c)
                    << " grapheme_extend=" << is_grapheme_extend(c);
    }
  }
  EXPECT_EQ(mismatches, 0) << "code points whose class differs from the data";
}

// What the quoted form of a one-character text must be, from the data alone.
std::string expected_quoted(char32_t c, unsigned char flags, const std::string& utf8) {
  // These come before the flags are looked at, because the quote and the backslash are printable
  // and would otherwise be expected unescaped.
  switch (c) {
    case U'\0': return R"("\0")";
    case U'\t': return R"("\t")";
    case U'\r': return R"("\r")";
    case U'\n': return R"("\n")";
    case U'"': return R"("\"")";
    case U'\\': return R"("\\")";
    default: break;
  }
  const bool printable = (flags & 1) != 0;
  const bool extend = (flags & 2) != 0;
  if (printable && !extend) return "\"" + utf8 + "\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
  return std::string("\"\\u{") + hex + "}\"";
}

TEST(QuotedForm, WholeCodeSpaceMatchesData) {
  LOAD_DUMP(flags);
  int mismatches = 0;
  for (char32_t c = 0; c < flags.size(); ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // not encodable as text
    const wchar_t wide[] = {static_cast<wchar_t>(c), L'\0'};
    // The explicit length of 1 keeps U+0000 as a one-character text; a length found from the
    // terminator would be 0.
    const std::string utf8 = Veltrac::utf8_from_wide(std::wstring_view(wide, 1)).value();
    const std::string expected = expected_quoted(c, flags[c], utf8);
    const std::string actual = Veltrac::quoted_form(utf8);
    // The left side is tested first, so the counter moves only on a real difference.
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << u_plus(c) << ": quoted form " << actual << ", expected " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0) << "code points whose quoted form differs from the data";
}

}  // namespace
