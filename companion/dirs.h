// The base directories of the user's and the system's configuration and of
// the user's state, from XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_STATE_HOME
// and HOME. A variable that is unset, empty or not an absolute path is
// ignored, as is each such entry of XDG_CONFIG_DIRS.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrac::companion {

// The value of an environment variable, or nullptr when it is unset.
using Environment = std::function<const char*(const char*)>;
// The process's own environment.
const char* process_environment(const char* name);

// $XDG_CONFIG_HOME, or $HOME/.config; empty when neither is usable.
std::string config_home(const Environment& env = process_environment);
// $XDG_STATE_HOME, or $HOME/.local/state; empty when neither is usable.
std::string state_home(const Environment& env = process_environment);
// The entries of $XDG_CONFIG_DIRS in their order; /etc/xdg when it gives
// none.
std::vector<std::string> config_dirs(const Environment& env = process_environment);

// Where a configuration file (a path relative to the base directories,
// such as "veltrac/notify.conf") is looked for, the first that exists
// winning: in config_home(), then in each of config_dirs().
std::vector<std::string> config_candidates(std::string_view name,
                                           const Environment& env = process_environment);
// The first candidate that exists, or that cannot be told not to (a
// directory that may not be searched), so that reading it can say why it
// fails; empty when there is none.
std::string find_config(std::string_view name, const Environment& env = process_environment);

}  // namespace Veltrac::companion
