// Text conversions of the HID access layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrac {

// UTF-8 for a wide text, or nothing when one of its code units is not a
// Unicode scalar value (negative, a surrogate, or above U+10FFFF).
std::optional<std::string> utf8_from_wide(std::wstring_view text);

// The text between double quotes, with backslash, double quote, control and
// other non-printable characters and grapheme extenders escaped.
std::string quoted_form(std::string_view utf8);

}  // namespace Veltrac
