// The settings file the package puts in /etc/xdg/veltrac: as shipped it
// sets nothing, and each key it shows, once its "#" is removed, gives the
// built-in value, so the file's words and the program's defaults agree.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings.h"

namespace Veltrac::notify {
namespace {

TEST(NotifyShippedSettings, ShowTheDefaults) {
  std::ifstream file(SHIPPED_SETTINGS);
  ASSERT_TRUE(file) << SHIPPED_SETTINGS;
  std::stringstream text;
  text << file.rdbuf();
  const std::string shipped = text.str();
  std::string uncommented;
  int keys = 0;
  std::istringstream lines(shipped);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('#') && line.find('=') != std::string::npos && line[1] != ' ') {
      line.erase(0, 1);
      ++keys;
    }
    uncommented += line + "\n";
  }
  EXPECT_EQ(keys, 4) << "each key of the settings, once";
  for (const std::string& settings_text : {shipped, uncommented}) {
    const ParsedSettings parsed = parse_settings(settings_text, "notify.conf");
    EXPECT_EQ(parsed.settings, Settings{}) << settings_text;
    EXPECT_TRUE(parsed.warnings.empty()) << settings_text;
  }
}

}  // namespace
}  // namespace Veltrac::notify
