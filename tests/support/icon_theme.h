// An icon looked up by name as a host that keeps to one icon theme does:
// the theme's index.theme (from the first base directory that has one)
// lists its directories, each looked in under every base directory, then
// come the themes it inherits, in order, and hicolor last. A name is taken
// whole: no host's stripping of its last parts, no other theme tried.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The file that shows the icon, or nullopt where the theme has none.
// base_dirs: the icon directories in the order of the hosts' search
// ($XDG_DATA_HOME/icons, then each of $XDG_DATA_DIRS' icons).
std::optional<std::filesystem::path> find_icon(const std::vector<std::filesystem::path>& base_dirs,
                                               const std::string& theme, const std::string& name);

}  // namespace test_support
