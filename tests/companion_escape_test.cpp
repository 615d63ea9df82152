// Outside text as the companions show it: printable characters as they are,
// every other byte as \xHH, and a cut at a character's boundary.
#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace Veltrac::companion {
namespace {

TEST(CompanionEscape, Texts) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "notify.conf: charging = yes", "notify.conf: charging = yes"},
      {"a terminal's title and a screen wipe", "\x1b]0;owned\x07\x1b[2J",
       "\\x1b]0;owned\\x07\\x1b[2J"},
      {"tab, newline, carriage return, NUL and DEL", std::string("a\tb\nc\rd\0e\x7f", 10),
       "a\\x09b\\x0ac\\x0dd\\x00e\\x7f"},
      {"a backslash is doubled, so that an escape cannot be forged", "\\x1b", "\\\\x1b"},
      {"the C1 control CSI as UTF-8", "a\u009b2Jb", "a\\xc2\\x9b2Jb"},
      {"a right-to-left override and a zero-width space", "x\u202Ey\u200Bz",
       "x\\xe2\\x80\\xaey\\xe2\\x80\\x8bz"},
      {"letters, symbols and a combining accent after its letter", "Größe e\u0301 ✓ 🎧",
       "Größe e\u0301 ✓ 🎧"},
      {"a combining accent at the start or after an escape", "\u0301a\x1b\u0301",
       "\\xcc\\x81a\\x1b\\xcc\\x81"},
      {"bytes that are no UTF-8", "a\xff\xfe\x80z", "a\\xff\\xfe\\x80z"},
      {"an overlong slash and an overlong ESC", "\xc0\xaf\xe0\x80\x9b",
       "\\xc0\\xaf\\xe0\\x80\\x9b"},
      {"a surrogate and a value above U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
       "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"a sequence cut by the text's end", "ok\xe2\x9c", "ok\\xe2\\x9c"},
      {"a private-use and an unassigned code point", "\uE000\U000E0080",
       "\\xee\\x80\\x80\\xf3\\xa0\\x82\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escaped(c.text), c.shown);
  }
}

TEST(CompanionEscape, Limit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcde…"},
      {"abcdef", 0, "…"},
      // The limit counts the text's bytes, not the escapes'.
      {"\x1b\x1b\x1b", 2, "\\x1b\\x1b…"},
      // A character is shown whole or not at all.
      {"aé", 2, "a…"},
      {"aé", 3, "aé"},
      {"a🎧b", 4, "a…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.limit));
    EXPECT_EQ(escaped(c.text, c.limit), c.shown);
  }
}

}  // namespace
}  // namespace Veltrac::companion
