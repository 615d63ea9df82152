/*
 * Checks how a HidFailure is made from hidapi's wide error text and how it is rendered, once for
 * display and once for debugging. The debug form shows its message in quotes with escapes, and the
 * QuotedForm tests try quoted_form directly on those rules. Expected values are mostly raw
 * strings, so the backslashes in them are literal output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "text.h"

namespace Veltrac {
namespace {

TEST(HidFailure, Renderings) {
  struct Case {
    HidFailure failure;
    std::string display, debug;
  };
  // The display form carries the message unchanged, while the debug form escapes double quotes and
  // backslashes but not single quotes. An empty message and a missing one are different failures
  // with different texts.
  const std::vector<Case> cases = {
      {HidFailure::library_error("No HID devices with requested VID/PID found in the system."),
       "hidapi error: No HID devices with requested VID/PID found in the system.",
       R"(HidApiError { message: "No HID devices with requested VID/PID found in the system." })"},
      {HidFailure::library_error(""), "hidapi error: ", R"(HidApiError { message: "" })"},
      {HidFailure::library_error(R"(say "hi" \ 'x')"), R"(hidapi error: say "hi" \ 'x')",
       R"(HidApiError { message: "say \"hi\" \\ 'x'" })"},
      {HidFailure::library_error_empty(), "hidapi error: (could not get error message)",
       "HidApiErrorEmpty"},
      {HidFailure::init_failed(), "Failed to initialize hidapi", "InitializationError"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure.display_text(), c.display);
    EXPECT_EQ(c.failure.debug_text(), c.debug);
  }
}

TEST(HidFailure, FromErrorText) {
  EXPECT_EQ(HidFailure::from_error_text(nullptr).kind(), HidFailureKind::LibraryErrorEmpty);

  const HidFailure success = HidFailure::from_error_text(L"Success");
  EXPECT_EQ(success.kind(), HidFailureKind::LibraryError);
  EXPECT_EQ(success.display_text(), "hidapi error: Success");

  // Only a null pointer means that there is no message; an empty string is still a LibraryError.
  const HidFailure empty = HidFailure::from_error_text(L"");
  EXPECT_EQ(empty.kind(), HidFailureKind::LibraryError);
  EXPECT_EQ(empty.text(), "");

  // One character for each UTF-8 length, from one byte to four. The last fits a single unit only
  // where wchar_t has 32 bits.
  const wchar_t wide[] = {L'a', 0xE9, 0x20AC, 0x1F3A7, 0};
  EXPECT_EQ(HidFailure::from_error_text(wide).text(), "a\u00E9\u20AC\U0001F3A7");
}

TEST(HidFailure, TextWithAnyNonScalarCodeUnitIsDropped) {
  for (wchar_t bad : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), wchar_t(-1),
                      wchar_t(0x7FFFFFFF), static_cast<wchar_t>(0x80000000u)}) {
    // The bad unit stands between good ones, to show that the whole text is given up and not just
    // that unit.
    const wchar_t text[] = {L'o', L'k', bad, L'!', 0};
    const HidFailure failure = HidFailure::from_error_text(text);
    EXPECT_EQ(failure.kind(), HidFailureKind::LibraryErrorEmpty) << static_cast<long>(bad);
    EXPECT_EQ(failure.debug_text(), "HidApiErrorEmpty");
  }
  // The nearest valid neighbours of the refused values: both sides of the surrogate range and the
  // last code point.
  const wchar_t edges[] = {0xD7FF, 0xE000, 0x10FFFF, 0};
  EXPECT_EQ(HidFailure::from_error_text(edges).kind(), HidFailureKind::LibraryError);
}

TEST(QuotedForm, Escapes) {
  // The text with a zero byte is built with its length, 7, because construction from a plain
  // literal would stop at the zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain words.", R"("plain words.")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\u00E9 \u20AC \U0001F3A7", "\"caf\u00E9 \u20AC \U0001F3A7\""},
      {"nbsp\u00A0shy\u00AD", R"("nbsp\u{a0}shy\u{ad}")"},
      {"e\u0301", R"("e\u{301}")"},  // combining acute: grapheme extend
      {"\u2028\u2029\uE000\U0010FFFF", R"("\u{2028}\u{2029}\u{e000}\u{10ffff}")"},
      {"\u0378", R"("\u{378}")"},  // unassigned
      {"\u0085", R"("\u{85}")"},   // a C1 control
      {"\u00DF \u65E5\u672C ~", "\"\u00DF \u65E5\u672C ~\""},
      {"e\u0300\u200C", R"("e\u{300}\u{200c}")"},
      {"a\u200Bb\u3000c", R"("a\u{200b}b\u{3000}c")"},
      {"\uD7FF", R"("\u{d7ff}")"},
      {"\u1C89", "\"\u1C89\""},  // assigned in Unicode 16.0: printable
      {R"(C:\dir\\x 'it's' "hi")", R"("C:\\dir\\\\x 'it's' \"hi\"")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_form(text), expected) << text;
}

TEST(QuotedForm, PrintableAsciiIsCopied) {
  for (char c = 0x20; c < 0x7F; ++c) {
    const std::string text(1, c);
    // The quote and the backslash are the only two in this range that gain a backslash.
    const std::string expected = c == '"' ? R"("\"")" : c == '\\' ? R"("\\")" : "\"" + text + "\"";
    EXPECT_EQ(quoted_form(text), expected);
  }
}

}  // namespace
}  // namespace Veltrac
