// Text from outside the companion (a file, a bus peer, the environment) as
// the companions show it on their own streams, so that no byte of it can
// steer a terminal or forge a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrac::companion {

// The text with each printable character (UTF-8, as the quoted form of
// Veltrac's failures classifies code points) as it is, a backslash doubled,
// and every other byte as \xHH: control characters, format characters such
// as bidirectional overrides, invalid or overlong UTF-8, and a combining mark
// with nothing before it to combine with. Past `limit` bytes of the text, the
// rest is left out and "…" ends it.
std::string escaped(std::string_view text, std::size_t limit = SIZE_MAX);

}  // namespace Veltrac::companion
