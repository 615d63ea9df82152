/*
 * Resolves the base directories by reading variables through the given Environment, then tries a
 * file's name under each in order of precedence. A variable that is not an absolute path counts as
 * unset and leads to the next fallback: $HOME and then an empty result for the user's directories,
 * /etc/xdg for the system's list. Only the final search touches the file system.
 */
#include "dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace Veltrac::companion {
namespace {

// A variable's value when it is an absolute path, without a trailing
// slash; empty otherwise.
std::string absolute(const Environment& env, const char* name) {
  const char* value = env(name);
  if (!value || value[0] != '/') return {};
  // The size check keeps "/" itself, so only an unusable variable gives an empty string.
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A name under a directory.
std::string joined(std::string dir, std::string_view name) {
  // The directory must not be empty, since back() needs a character; "/" gets no second slash.
  if (dir.back() != '/') dir += '/';
  return dir + std::string(name);
}

// The variable's directory, or the one under $HOME.
std::string base(const Environment& env, const char* name, std::string_view under_home) {
  if (std::string dir = absolute(env, name); !dir.empty()) return dir;
  std::string home = absolute(env, "HOME");
  if (home.empty()) return {};
  return joined(std::move(home), under_home);
}

}  // namespace

const char* process_environment(const char* name) { return std::getenv(name); }

std::string config_home(const Environment& env) { return base(env, "XDG_CONFIG_HOME", ".config"); }

std::string state_home(const Environment& env) {
  return base(env, "XDG_STATE_HOME", ".local/state");
}

std::vector<std::string> config_dirs(const Environment& env) {
  std::vector<std::string> dirs;
  const char* value = env("XDG_CONFIG_DIRS");
  // "/a/::b:/c" gives "/a" and "/c": the empty and the relative entry are dropped.
  for (std::string_view rest = value ? value : ""; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    if (!entry.starts_with('/')) continue;
    std::string dir(entry);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dirs.push_back(std::move(dir));
  }
  if (dirs.empty()) dirs.emplace_back("/etc/xdg");
  return dirs;
}

std::vector<std::string> config_candidates(std::string_view name, const Environment& env) {
  std::vector<std::string> candidates;
  if (std::string home = config_home(env); !home.empty())
    candidates.push_back(joined(std::move(home), name));
  for (std::string& dir : config_dirs(env)) candidates.push_back(joined(std::move(dir), name));
  return candidates;
}

std::string find_config(std::string_view name, const Environment& env) {
  for (std::string& candidate : config_candidates(name, env)) {
    struct stat status;
    // Only these two errors mean absent. Another, such as EACCES, ends the search here instead of
    // letting a later directory's file win unnoticed.
    if (::stat(candidate.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR))
      return std::move(candidate);
  }
  return {};
}

}  // namespace Veltrac::companion
