// Fuzzes the companion's settings parser and the escaped form of outside
// text with any file text.
//
// Input: the text of a settings file, whatever its bytes.
//
// Checked: at most five warnings and one line counting the rest, each of
// printable text only and of bounded length; the thresholds falling, each
// once, within 0 to 100 %; and the text's escaped form holds printable text
// only and undoes to the text exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "escape.h"
#include "settings.h"
#include "unicode_tables.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "settings_fuzzer: %s\n", what);
  std::abort();
}

// Whether the text is UTF-8 of printable code points only (no control
// character, no invalid byte).
bool printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead >= 0x80 && lead < 0xC2) || lead >= 0xF5) return false;
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      c = (c << 6) | (byte & 0x3F);
    }
    if (!Veltrac::unicode::is_printable(c)) return false;
    i += length;
  }
  return true;
}

// The escaped form undone: \\ and \xHH back to their bytes.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      fail("a lone backslash in the escaped form");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = Veltrac::notify::parse_settings(text, "f.conf");
  if (parsed.warnings.size() > 6) fail("more than six warning lines");
  for (const std::string& warning : parsed.warnings) {
    if (!printable(warning)) fail("a warning that is not printable text");
    if (warning.size() > 1024) fail("a warning longer than 1024 bytes");
  }
  const auto& levels = parsed.settings.battery_thresholds;
  if (levels.empty()) fail("no threshold");
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i] > 1000 || (i > 0 && levels[i] >= levels[i - 1]))
      fail("thresholds not falling within 0 to 100 %");
  const std::string shown = Veltrac::companion::escaped(text);
  if (!printable(shown)) fail("an escaped form that is not printable text");
  if (unescaped(shown) != text) fail("an escaped form that does not undo to the text");
  return 0;
}
