// The base directories from the environment, and the configuration file
// found in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dirs.h"

namespace Veltrac::companion {
namespace {

using Variables = std::map<std::string, std::string>;

// Makes a lookup over the map that behaves like getenv: null for a name that is absent, but a
// pointer to an empty string for one set to nothing. It keeps a reference and hands out pointers
// into the map, so the map must outlive it.
Environment environment(const Variables& variables) {
  return [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(CompanionDirs, FromTheEnvironment) {
  struct Case {
    const char* name;
    Variables variables;
    // Compared as a whole, so order counts: the user's directory first, then the system's in their
    // listed order. Without an absolute XDG_CONFIG_HOME or HOME the user's entry is missing.
    std::vector<std::string> config;  // the candidates for "veltrac/notify.conf"
    std::string state;
  };
  // An entry counts only if it is absolute: :rel:/a::/b: splits at the colons and leaves /a and
  // /b, while rel: leaves nothing, so /etc/xdg steps in. Trailing slashes are dropped without
  // doubling the root's: / gives /veltrac/notify.conf.
  const Case cases[] = {
      {"nothing set", {}, {"/etc/xdg/veltrac/notify.conf"}, ""},
      {"only HOME",
       {{"HOME", "/home/u"}},
       {"/home/u/.config/veltrac/notify.conf", "/etc/xdg/veltrac/notify.conf"},
       "/home/u/.local/state"},
      {"HOME with a trailing slash, and the root as the system's directory",
       {{"HOME", "/home/u//"}, {"XDG_CONFIG_DIRS", "/"}},
       {"/home/u/.config/veltrac/notify.conf", "/veltrac/notify.conf"},
       "/home/u/.local/state"},
      {"a relative HOME is no home", {{"HOME", "home/u"}}, {"/etc/xdg/veltrac/notify.conf"}, ""},
      {"every variable set",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_STATE_HOME", "/s/"},
        {"XDG_CONFIG_DIRS", "/a:/b/"}},
       {"/c/veltrac/notify.conf", "/a/veltrac/notify.conf", "/b/veltrac/notify.conf"},
       "/s"},
      {"relative and empty base directories are ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", ""}},
       {"/home/u/.config/veltrac/notify.conf", "/etc/xdg/veltrac/notify.conf"},
       "/home/u/.local/state"},
      {"a relative state directory too",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", "./s"}},
       {"/home/u/.config/veltrac/notify.conf", "/etc/xdg/veltrac/notify.conf"},
       "/home/u/.local/state"},
      {"relative and empty entries of the system's list are skipped",
       {{"XDG_CONFIG_DIRS", ":rel:/a::/b:"}},
       {"/a/veltrac/notify.conf", "/b/veltrac/notify.conf"},
       ""},
      {"a system list with no absolute entry is the default",
       {{"XDG_CONFIG_DIRS", "rel:"}},
       {"/etc/xdg/veltrac/notify.conf"},
       ""},
      {"an empty system list is the default",
       {{"XDG_CONFIG_DIRS", ""}},
       {"/etc/xdg/veltrac/notify.conf"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env = environment(c.variables);
    EXPECT_EQ(config_candidates("veltrac/notify.conf", env), c.config);
    EXPECT_EQ(state_home(env), c.state);
  }
}

// The first place that has the file wins, whatever the later ones hold.
TEST(CompanionDirs, FindsTheFirstThatExists) {
  // The process id keeps concurrent runs out of each other's directory, which matters because the
  // whole tree is deleted before each case.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("companion-dirs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the root
    std::string found;               // relative to the root; empty for none
  };
  // In the last case one/veltrac is a plain file, so the path below it cannot be resolved; the
  // search must go on to the next directory instead of stopping there.
  const Case cases[] = {
      {"none", {}, ""},
      {"the user's only", {"home/veltrac/notify.conf"}, "home/veltrac/notify.conf"},
      {"the user's before the system's",
       {"home/veltrac/notify.conf", "one/veltrac/notify.conf"},
       "home/veltrac/notify.conf"},
      {"the second system directory",
       {"two/veltrac/notify.conf", "home/veltrac/other.conf"},
       "two/veltrac/notify.conf"},
      {"the first system directory before the second",
       {"one/veltrac/notify.conf", "two/veltrac/notify.conf"},
       "one/veltrac/notify.conf"},
      {"a file where a directory should be",
       {"one/veltrac", "two/veltrac/notify.conf"},
       "two/veltrac/notify.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier case left could win the search, and a leftover directory one/veltrac would
    // keep the last case from creating a file of that name.
    std::filesystem::remove_all(root);
    for (const std::string& file : c.files) {
      // Opening a stream creates no directories, so the parents come first. The temporary stream
      // closes at the end of its statement, before the search.
      std::filesystem::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "\n";
    }
    const Variables variables = {
        {"XDG_CONFIG_HOME", root / "home"},
        {"XDG_CONFIG_DIRS", (root / "one").string() + ":" + (root / "two").string()}};
    EXPECT_EQ(find_config("veltrac/notify.conf", environment(variables)),
              c.found.empty() ? "" : (root / c.found).string());
  }
  // A failed EXPECT_EQ does not leave the loop, so the last case's tree is removed after a
  // mismatch too.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace Veltrac::companion
