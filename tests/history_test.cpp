// The battery history's file: its lines read and written, and the
// companion's writer against each kind of damage the file can have.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "history.h"
#include "history_log.h"
#include "support/process.h"

namespace Veltrac::notify {
namespace {

using namespace std::string_literals;
using companion::Charge;
using companion::HISTORY_LIMIT;
using companion::parse_history;
using companion::parse_history_line;

TEST(History, Lines) {
  struct Case {
    std::string line;
    std::optional<HistoryRecord> record;
  };
  const Case cases[] = {
      {"1700000000\t85.3\tdischarging", HistoryRecord{1700000000, 853, Charge::Discharging}},
      {"1700000000\t100.0\tcharging", HistoryRecord{1700000000, 1000, Charge::Charging}},
      {"0\t0.0\tunknown", HistoryRecord{0, 0, Charge::Unknown}},
      {"1700000000\t6553.5\tunknown", HistoryRecord{1700000000, 65535, Charge::Unknown}},
      {"1700000000\t-\tdisconnected", HistoryRecord{1700000000, std::nullopt, Charge::Unknown}},
      {"", {}},
      {"garbage", {}},
      {"1700000000 85.3 discharging", {}},
      {"1700000000\t85.3\tdischarging\textra", {}},
      {"1700000000\t85.3\tdischarging\r", {}},
      {"1700000000\t85\tdischarging", {}},
      {"1700000000\t85.33\tdischarging", {}},
      {"1700000000\t.3\tdischarging", {}},
      {"1700000000\t085.3\tdischarging", {}},
      {"1700000000\t+5.3\tdischarging", {}},
      {"1700000000\t65536.0\tdischarging", {}},
      {"1700000000\t-\tcharging", {}},
      {"1700000000\t85.3\tdisconnected", {}},
      {"1700000000\t85.3\tCharging", {}},
      {"-5\t85.3\tcharging", {}},
      {"17e8\t85.3\tcharging", {}},
      {"\t85.3\tcharging", {}},
      {"1234567890123456789\t85.3\tcharging", {}},
      {std::string("1700000000\t85.3\tcharging\0", 26), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_history_line(c.line), c.record);
    if (c.record) {
      EXPECT_EQ(companion::history_line(*c.record), c.line + "\n");
    }
  }
}

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return names;
  while (const dirent* entry = ::readdir(directory))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// The states the writer is given: one after the other, a second apart.
HeadsetState reading(std::uint32_t tenths, std::optional<bool> charging = false,
                     std::optional<bool> microphone = {}) {
  return HeadsetState{true, tenths, charging, microphone, {}, {}};
}
const HeadsetState GONE{};

std::string lines_from(std::int64_t time, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::to_string(time + static_cast<std::int64_t>(i)) + "\t" +
            std::to_string(900 - i % 900 / 10) + ".5\tdischarging\n";
  return text;
}
const std::string FIVE_MB = lines_from(1'000'000'000, 5'000'000 / 29);

// A writer over a file with this content (nullopt: no file), given these
// states: the file it leaves, its records and its warnings.
struct DamageCase {
  const char* name;
  std::optional<std::string> before;
  std::vector<HeadsetState> states;
  std::string appended;  // what the file has after `before`, or after its newest lines
  std::size_t records;   // how many it reads, once the states are written
  bool cut = false;      // `before` cut to its newest lines
  // history.tsv.tmp, as a kill -9 amid a rewrite left it.
  std::optional<std::string> leftover = {};
};

// The newest whole lines of a text that fit in `room` bytes.
std::string newest_lines(const std::string& text, std::size_t room) {
  std::size_t start = text.size();
  while (start > 0) {
    const auto previous = start < 2 ? std::string::npos : text.rfind('\n', start - 2);
    const std::size_t line = previous == std::string::npos ? 0 : previous + 1;
    if (text.size() - line > room) break;
    start = line;
    if (line == 0) break;
  }
  return text.substr(start);
}

const DamageCase DAMAGE_CASES[] = {
    {"no file yet",
     {},
     {reading(853, {}), reading(853), reading(852), GONE},
     "2000\t85.3\tunknown\n2001\t85.3\tdischarging\n2002\t85.2\tdischarging\n2003\t-"
     "\tdisconnected\n",
     4},
    {"a reading that changes nothing, the microphone, and nothing yet",
     "1000\t85.3\tdischarging\n",
     {GONE, HeadsetState{true, {}, {}, {}, {}, {}}, reading(853), reading(853, false, true),
      reading(853, false, false)},
     "",
     1},
    {"the headset gone only after a reading",
     "",
     {GONE, reading(500, true), GONE, GONE},
     "2001\t50.0\tcharging\n2002\t-\tdisconnected\n",
     2},
    {"bad lines are skipped and kept",
     "garbage\n1000\t50.0\tdischarging\n"s + '\0' + "\x01\xff\n1001\t49.9\n\n",
     {reading(498)},
     "2000\t49.8\tdischarging\n",
     2},
    {"a torn last line (a kill -9 or a full disk amid a write) is ended first",
     "1000\t50.0\tdischarging\n1001\t49",
     {reading(498)},
     "\n2000\t49.8\tdischarging\n",
     2},
    {"a torn last line that parses is ended too",
     "1000\t50.0\tdischarging\n1001\t49.9\tcharging",
     {reading(498)},
     "\n2000\t49.8\tdischarging\n",
     3},
    {"what a kill -9 amid a rewrite left beside it is not read",
     "1000\t50.0\tdischarging\n",
     {reading(498)},
     "2000\t49.8\tdischarging\n",
     2,
     false,
     "1000\t50.0\tdischarging\n1001\t4"},
    {"a 5 MB file is cut to its newest lines, and what a rewrite left is written over",
     FIVE_MB,
     {reading(123)},
     "2000\t12.3\tdischarging\n",
     0,
     true,
     "garbage"},
};

struct Written {
  std::vector<std::string> warnings;
  std::size_t records;
};

Written write_states(const std::string& path, const std::vector<HeadsetState>& states) {
  Written written;
  std::int64_t now = 2000;
  HistoryLog log(
      path, [&](std::string_view why) { written.warnings.emplace_back(why); },
      [&] { return now++; });
  log.own(true);
  for (const HeadsetState& state : states) log.observe(state);
  written.records = log.records().size();
  return written;
}

TEST(History, DamagedFiles) {
  for (const DamageCase& c : DAMAGE_CASES) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir home;
    const std::string path = home.file("state/veltrac/history.tsv");
    if (c.before) {
      ASSERT_EQ(::mkdir(home.file("state").c_str(), 0700), 0);
      ASSERT_EQ(::mkdir(home.file("state/veltrac").c_str(), 0700), 0);
      test_support::write_file(path, *c.before);
    }
    if (c.leftover) test_support::write_file(path + ".tmp", *c.leftover);
    const Written written = write_states(path, c.states);
    EXPECT_EQ(written.warnings, std::vector<std::string>{});
    const std::string before = c.before.value_or("");
    const std::string expected =
        c.cut ? newest_lines(before, HISTORY_LIMIT * 3 / 4 - c.appended.size()) + c.appended
              : before + c.appended;
    const std::string after = test_support::read_file(path);
    // Compared whole; a large one without printing it.
    if (expected.size() < 4096)
      EXPECT_EQ(after, expected);
    else
      EXPECT_TRUE(after == expected) << after.size() << " bytes, not " << expected.size();
    // What is read back is what the writer holds.
    const std::size_t records = c.cut ? parse_history(expected).size() : c.records;
    EXPECT_EQ(written.records, records);
    EXPECT_EQ(parse_history(after).size(), records);
    // The leftover stays until a rewrite writes over it and renames it.
    if (c.leftover) {
      EXPECT_EQ(test_support::read_file(path + ".tmp"), c.cut ? "" : *c.leftover);
    }
    struct stat status {};
    if (!c.before && ::stat(path.c_str(), &status) == 0) {
      EXPECT_EQ(status.st_mode & 0777, 0600u);
      ASSERT_EQ(::stat(home.file("state/veltrac").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
  }
}

// Over the limit: the newest lines that fit in three quarters of it, read
// from the file's end and written to a new file renamed over the old. Up
// to the limit, the line is appended.
TEST(History, LargeFilesAreCutToTheirNewestLines) {
  const std::string last = "2000\t12.3\tdischarging\n";
  constexpr std::size_t LINE = 29;  // the length of each line before
  struct Case {
    const char* name;
    std::string before;
    bool cut;
  };
  const Case cases[] = {
      {"one byte over the limit with the line",
       lines_from(1'000'000'000, HISTORY_LIMIT / LINE) + std::string(2, '\n'), true},
      {"at the limit with the line",
       lines_from(1'000'000'000, HISTORY_LIMIT / LINE) + std::string(1, '\n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir home;
    const std::string path = home.file("history.tsv");
    test_support::write_file(path, c.before);
    // What a kill -9 amid an earlier rewrite left.
    test_support::write_file(path + ".tmp", "1000\t50.0\tdischarging\n1001\t4");
    const Written written = write_states(path, {reading(123)});
    EXPECT_EQ(written.warnings, std::vector<std::string>{});
    const std::string after = test_support::read_file(path);
    EXPECT_EQ(parse_history(after).size(), written.records);
    if (!c.cut) {
      EXPECT_EQ(after, c.before + last);
      EXPECT_EQ(after.size(), HISTORY_LIMIT);
      EXPECT_EQ(entries(home.path()), (std::vector<std::string>{"history.tsv", "history.tsv.tmp"}));
      continue;
    }
    EXPECT_LE(after.size(), HISTORY_LIMIT * 3 / 4);
    EXPECT_GT(after.size(), HISTORY_LIMIT * 3 / 4 - LINE);
    ASSERT_TRUE(after.ends_with(last));
    // The newest lines of before, whole and in their order.
    const std::string kept = after.substr(0, after.size() - last.size());
    std::string before = c.before;
    while (before.ends_with("\n\n")) before.pop_back();
    EXPECT_TRUE(before.ends_with(kept));
    EXPECT_EQ(before[before.size() - kept.size() - 1], '\n');
    EXPECT_EQ(written.records, kept.size() / LINE + 1);
    // Nothing is left beside it.
    EXPECT_EQ(entries(home.path()), std::vector<std::string>{"history.tsv"});
  }
}

// A full disk or a directory that cannot be made: one warning, however many
// lines fail; the history goes on in memory.
TEST(History, FailuresAreOneWarning) {
  const test_support::TempDir home;
  test_support::write_file(home.file("file"), "");
  struct Case {
    const char* name;
    std::string path;
    std::string warning;
  };
  const Case cases[] = {
      {"a full disk", "/dev/full",
       "cannot write the battery history /dev/full (No space left on device); it is kept in "
       "memory, and the output goes on unchanged"},
      {"a file where the directory goes", home.file("file/veltrac/history.tsv"),
       "cannot create the directory of the battery history " +
           home.file("file/veltrac/history.tsv") +
           " (Not a directory); it is kept in memory, and the output goes on unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written = write_states(c.path, {reading(500), reading(499), GONE});
    EXPECT_EQ(written.warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(written.records, 3u);
  }
}

// Only the owner of the state service writes; when it becomes the owner it
// reads the file again and writes the reading it has, unless the file has it
// last.
TEST(History, OnlyTheOwnerWrites) {
  const test_support::TempDir home;
  const std::string path = home.file("history.tsv");
  test_support::write_file(path, "1000\t50.0\tdischarging\n");
  std::int64_t now = 2000;
  HistoryLog log(path, {}, [&] { return now++; });
  log.observe(reading(499));
  log.observe(reading(498));
  EXPECT_EQ(test_support::read_file(path), "1000\t50.0\tdischarging\n");
  EXPECT_EQ(log.records().size(), 3u);
  // Another companion wrote meanwhile.
  test_support::write_file(path, "1000\t50.0\tdischarging\n1500\t49.9\tdischarging\n");
  log.own(true);
  EXPECT_EQ(test_support::read_file(path),
            "1000\t50.0\tdischarging\n1500\t49.9\tdischarging\n2001\t49.8\tdischarging\n");
  EXPECT_EQ(log.records().size(), 3u);
  log.own(false);
  log.observe(reading(497));
  log.own(true);
  log.observe(reading(496));
  EXPECT_EQ(test_support::read_file(path),
            "1000\t50.0\tdischarging\n1500\t49.9\tdischarging\n2001\t49.8\tdischarging\n"
            "2002\t49.7\tdischarging\n2003\t49.6\tdischarging\n");
}

}  // namespace
}  // namespace Veltrac::notify
