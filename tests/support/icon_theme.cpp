/*
 * Finds an icon's file by walking theme indexes on disk. The lookup starts at the given theme,
 * searches its directories, then goes through its parents depth first, and tries hicolor at the
 * end. One list of visited themes serves the whole lookup, so no theme is searched twice.
 */
#include "icon_theme.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Empty items are dropped, so "a,,b," gives a and b; spaces are kept as part of an item.
std::vector<std::string> split_list(const std::string& value) {
  std::vector<std::string> items;
  std::stringstream stream(value);
  for (std::string item; std::getline(stream, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// The [Icon Theme] group's keys that name directories and parents.
struct Index {
  std::vector<std::string> directories;
  std::vector<std::string> inherits;
};

std::optional<Index> read_index(const std::vector<fs::path>& base_dirs, const std::string& theme) {
  for (const fs::path& base : base_dirs) {
    std::ifstream file(base / theme / "index.theme");
    // The first index that opens is used alone; those in later base directories are not merged in.
    if (!file) continue;
    Index index;
    bool in_group = false;
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with('[')) {
        // Keys of the same name in other groups must not reach the lists.
        in_group = line == "[Icon Theme]";
        continue;
      }
      const auto equals = line.find('=');
      if (!in_group || equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const std::vector<std::string> values = split_list(line.substr(equals + 1));
      if (key == "Directories" || key == "ScaledDirectories")
        index.directories.insert(index.directories.end(), values.begin(), values.end());
      else if (key == "Inherits")
        index.inherits = values;
    }
    return index;
  }
  return std::nullopt;
}

std::optional<fs::path> find_in(const std::vector<fs::path>& base_dirs, const std::string& theme,
                                const std::string& name, std::vector<std::string>& seen) {
  // Ends cycles: if a inherits b and b inherits a, the second visit to a finds nothing.
  if (std::find(seen.begin(), seen.end(), theme) != seen.end()) return std::nullopt;
  seen.push_back(theme);
  const std::optional<Index> index = read_index(base_dirs, theme);
  if (!index) return std::nullopt;
  // Directory order outranks file type: an .svg in the first directory listed wins over a .png in
  // the second.
  for (const std::string& directory : index->directories)
    for (const fs::path& base : base_dirs)
      for (const char* extension : {".png", ".svg", ".xpm"}) {
        const fs::path file = base / theme / directory / (name + extension);
        if (fs::is_regular_file(file)) return file;
      }
  for (const std::string& parent : index->inherits)
    if (auto found = find_in(base_dirs, parent, name, seen)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_icon(const std::vector<fs::path>& base_dirs, const std::string& theme,
                                  const std::string& name) {
  std::vector<std::string> seen;
  if (auto found = find_in(base_dirs, theme, name, seen)) return found;
  // If hicolor was already reached as a parent, seen holds it and this returns nullopt at once.
  return find_in(base_dirs, "hicolor", name, seen);
}

}  // namespace test_support
