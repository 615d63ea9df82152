// The companion's settings file: what each text gives, and its warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.h"

namespace Veltrac::notify {
namespace {

// Builds the settings a row expects; switches left out stay true. Levels are in tenths of a
// percent, so a text's 30 15 7.5 is written {300, 150, 75}.
Settings with(std::vector<std::uint32_t> thresholds, bool charging = true, bool microphone = true,
              bool tray = true) {
  // The values must come in the order of Settings' members: the three switches are all bool, so
  // two swapped ones would still build and the rows would check the wrong switch.
  return {std::move(thresholds), charging, microphone, tray};
}
// A Settings that no text has touched. Rows that expect it check that absent, ignored or refused
// lines change nothing; rows that write out {200, 100, 50} beside a changed switch also pin the
// default levels as numbers.
const Settings DEFAULTS;

// Parses each row's text by itself and compares settings and warnings in full, so a missing,
// extra, reordered or reworded warning fails the row.
TEST(NotifySettings, Texts) {
  struct Case {
    const char* name;
    // A std::string, as the row with the long value puts its text together at run time.
    std::string text;
    Settings expected;
    // A row that leaves this out expects no warning at all, since the comparison is then with an
    // empty list.
    std::vector<std::string> warnings = {};
  };
  const Case cases[] = {
      {"empty", "", DEFAULTS},
      {"comments and blank lines", "# nothing\n\n   \t\n  # more\n", DEFAULTS},
      {"every key", "battery-thresholds = 30 15 7.5\ncharging = no\nmicrophone = no\n",
       with({300, 150, 75}, false, false)},
      {"spaces, a comment after the value, no last newline, CR LF",
       "  charging=no   # quiet\r\nmicrophone\t=\tyes", with({200, 100, 50}, false, true)},
      {"levels in any order, each once", "battery-thresholds = 5 20 5 100 0",
       with({1000, 200, 50, 0})},
      {"the last line of a key wins", "charging = no\ncharging = yes\n", DEFAULTS},
      {"unknown key",
       "\nvolume = 3\n",
       DEFAULTS,
       {"f.conf:2: unknown key 'volume'; it is ignored"}},
      {"not a key = value line",
       "charging\n",
       DEFAULTS,
       {"f.conf:1: 'charging' is not a 'key = value' line; it is ignored"}},
      {"bad switches, the rest kept",
       "charging = off\nmicrophone =\nbattery-thresholds = 25\ntray = 1\n",
       with({250}),
       {"f.conf:1: bad value 'off' for charging (yes or no); its default is kept",
        "f.conf:2: bad value '' for microphone (yes or no); its default is kept",
        "f.conf:4: bad value '1' for tray (yes or no); its default is kept"}},
      {"bad levels",
       "battery-thresholds = 20 ten\nbattery-thresholds = 101\nbattery-thresholds = 7.25\n",
       DEFAULTS,
       {"f.conf:1: bad value '20 ten' for battery-thresholds (levels in percent from 0 to 100, "
        "such as 20 10 5); its default is kept",
        "f.conf:2: bad value '101' for battery-thresholds (levels in percent from 0 to 100, such "
        "as 20 10 5); its default is kept",
        "f.conf:3: bad value '7.25' for battery-thresholds (levels in percent from 0 to 100, "
        "such as 20 10 5); its default is kept"}},
      {"more bad levels",
       "battery-thresholds =\nbattery-thresholds = -5\nbattery-thresholds = 1e2\n",
       DEFAULTS,
       {"f.conf:1: bad value '' for battery-thresholds (levels in percent from 0 to 100, such as "
        "20 10 5); its default is kept",
        "f.conf:2: bad value '-5' for battery-thresholds (levels in percent from 0 to 100, such "
        "as 20 10 5); its default is kept",
        "f.conf:3: bad value '1e2' for battery-thresholds (levels in percent from 0 to 100, such "
        "as 20 10 5); its default is kept"}},
      {"a point needs a tenth on each side",
       "battery-thresholds = 20.\nbattery-thresholds = .5\nbattery-thresholds = 20 5.\n",
       DEFAULTS,
       {"f.conf:1: bad value '20.' for battery-thresholds (levels in percent from 0 to 100, such "
        "as 20 10 5); its default is kept",
        "f.conf:2: bad value '.5' for battery-thresholds (levels in percent from 0 to 100, such "
        "as 20 10 5); its default is kept",
        "f.conf:3: bad value '20 5.' for battery-thresholds (levels in percent from 0 to 100, "
        "such as 20 10 5); its default is kept"}},
      {"a bad value after a good one keeps the good one, and says so",
       "charging = no\nbattery-thresholds = 30\ncharging = maybe\nbattery-thresholds = x\n"
       "tray = off\n",
       with({300}, false),
       {"f.conf:3: bad value 'maybe' for charging (yes or no); the value of line 1 is kept",
        "f.conf:4: bad value 'x' for battery-thresholds (levels in percent from 0 to 100, such as "
        "20 10 5); the value of line 2 is kept",
        "f.conf:5: bad value 'off' for tray (yes or no); its default is kept"}},
      {"the value kept is the last good one",
       "microphone = no\nmicrophone = yes\nmicrophone = loud\n",
       DEFAULTS,
       {"f.conf:3: bad value 'loud' for microphone (yes or no); the value of line 2 is kept"}},
      {"a byte order mark at the start",
       "\xEF\xBB\xBF"
       "charging = no\n",
       with({200, 100, 50}, false)},
      {"a byte order mark elsewhere is part of the text",
       "charging = no\n\xEF\xBB\xBFtray = no\n",
       with({200, 100, 50}, false),
       {"f.conf:2: unknown key '\\xef\\xbb\\xbftray'; it is ignored"}},
      {"terminal escapes in a key, a value and a line",
       "\x1b]0;owned\x07 = 1\ncharging = \x1b[2J\n\x9b\x1b[31m red\n",
       DEFAULTS,
       {"f.conf:1: unknown key '\\x1b]0;owned\\x07'; it is ignored",
        "f.conf:2: bad value '\\x1b[2J' for charging (yes or no); its default is kept",
        "f.conf:3: '\\x9b\\x1b[31m red' is not a 'key = value' line; it is ignored"}},
      {"a long value shown up to 80 bytes",
       "tray = " + std::string(100, 'y') + "\n",
       DEFAULTS,
       {"f.conf:1: bad value '" + std::string(80, 'y') +
        "…' for tray (yes or no); its default is kept"}},
      {"five warnings, then how many more",
       "a\nb\nc\ncharging = no\nd\ne\nf\ng\nh\n",
       with({200, 100, 50}, false),
       {"f.conf:1: 'a' is not a 'key = value' line; it is ignored",
        "f.conf:2: 'b' is not a 'key = value' line; it is ignored",
        "f.conf:3: 'c' is not a 'key = value' line; it is ignored",
        "f.conf:5: 'd' is not a 'key = value' line; it is ignored",
        "f.conf:6: 'e' is not a 'key = value' line; it is ignored",
        "f.conf: 3 more warnings not shown"}},
      {"one more",
       "a\nb\nc\nd\ne\nf\n",
       DEFAULTS,
       {"f.conf:1: 'a' is not a 'key = value' line; it is ignored",
        "f.conf:2: 'b' is not a 'key = value' line; it is ignored",
        "f.conf:3: 'c' is not a 'key = value' line; it is ignored",
        "f.conf:4: 'd' is not a 'key = value' line; it is ignored",
        "f.conf:5: 'e' is not a 'key = value' line; it is ignored",
        "f.conf: 1 more warning not shown"}},
  };
  for (const Case& c : cases) {
    // All rows share the two checks below, so only this name tells which row failed; it is dropped
    // at the end of each turn of the loop.
    SCOPED_TRACE(c.name);
    // The name given here is the prefix of the expected warnings, so the two must change together.
    const ParsedSettings parsed = parse_settings(c.text, "f.conf");
    // EXPECT rather than ASSERT: after wrong settings the row's warnings are still compared and
    // the later rows still run.
    EXPECT_EQ(parsed.settings, c.expected);
    EXPECT_EQ(parsed.warnings, c.warnings);
  }
}

// The file's name comes from the environment: escaped too.
TEST(NotifySettings, FileNameEscaped) {
  // The name is checked through a warning, so the text has to hold a bad line: x has no equals
  // sign. The ESC byte comes out as four characters, while the slashes and the [2J after it stay
  // as they are.
  EXPECT_EQ(parse_settings("x\n", "/tmp/\x1b[2J/notify.conf").warnings,
            std::vector<std::string>{
                "/tmp/\\x1b[2J/notify.conf:1: 'x' is not a 'key = value' line; it is ignored"});
}

}  // namespace
}  // namespace Veltrac::notify
