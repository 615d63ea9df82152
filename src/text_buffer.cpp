/*
 * Turns an unsigned number into decimal digits on the stack and hands them to append, which cuts
 * at CAPACITY.
 */
#include "text_buffer.h"

#include <charconv>
#include <limits>

namespace Veltrac {

void TextBuffer::append_decimal(unsigned value) noexcept {
  // digits10 is one short of the longest value: for 32 bits it is 9, and 4294967295 needs 10.
  char digits[std::numeric_limits<unsigned>::digits10 + 1];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace Veltrac
