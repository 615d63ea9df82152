// The time left and the battery history through the built programs: a
// companion given a history of past days and then real reports, read back
// through Veltrac-status, busctl and the notification service; the file it
// writes, also after a kill -9; and Veltrac-status --history's picture.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "e2e.h"
#include "history_shapes.h"
#include "session_bus.h"

namespace e2e {
namespace {

const std::string STATUS = VELTRAC_STATUS_PROGRAM;
const std::string NAME = "io.github.veltrac.Veltrac";

// A state directory of the test's own, with a history file when given.
struct StateHome {
  TempDir dir;
  std::string path() const { return dir.file("veltrac/history.tsv"); }
  void write(const std::string& text) const {
    test_support::run("/bin/mkdir", with_args({"-p", "-m", "0700", dir.file("veltrac")}));
    test_support::write_file(path(), text);
  }
  std::pair<std::string, std::string> env() const { return {"XDG_STATE_HOME", dir.path()}; }
};

// Three days of use ending a day ago: a discharge at 10 % an hour from full
// to 40 %, a charge back to full at 60 % an hour, the headset away
// overnight; the records as the companion writes them.
std::string past_days(std::int64_t now) {
  test_support::HistoryShape shape(100, {}, now - 4 * 24 * 3600);
  for (int day = 0; day < 3; ++day) shape.discharge(6, 10).charge(1, 60).away(17);
  return shape.gone().text();
}

std::string status(const SessionBus& bus, std::vector<std::string> args = {}) {
  Options options = on(bus, std::move(args));
  options.wrapped = true;
  return test_support::run(STATUS, options).out;
}

// The number after "name": in a JSON line; -1 for null, -2 when missing.
long json_number(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const auto at = json.find(key);
  if (at == std::string::npos) return -2;
  const std::string value = json.substr(at + key.size());
  if (value.starts_with("null")) return -1;
  return value.empty() || value[0] < '0' || value[0] > '9' ? -2 : std::stol(value);
}

// A history line without its time, which must be digits; "bad" when it has
// none.
std::string without_time(const std::string& line) {
  const auto tab = line.find('\t');
  if (tab == 0 || tab == std::string::npos) return "bad: " + line;
  for (std::size_t i = 0; i < tab; ++i)
    if (line[i] < '0' || line[i] > '9') return "bad: " + line;
  return line.substr(tab + 1);
}

// The (level, state) fields of each line of a history text from `from` on,
// each line's time checked to lie within [earliest, latest].
std::vector<std::string> fields(const std::string& text, std::size_t from, std::int64_t earliest,
                                std::int64_t latest) {
  std::vector<std::string> found;
  std::size_t at = from;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const auto tab = line.find('\t');
    const std::int64_t time = std::stoll(line.substr(0, tab));
    EXPECT_GE(time, earliest) << line;
    EXPECT_LE(time, latest) << line;
    found.push_back(line.substr(tab + 1));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return found;
}

TEST(TimeLeft, LearntFromPastDaysAndShownEverywhere) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  StateHome home;
  const std::int64_t started = std::time(nullptr);
  const std::string past = past_days(started);
  home.write(past);
  FifoHeadset headset;
  Options options = headset.on(bus);
  options.env.push_back(home.env());
  Running companion(NOTIFY.path, options);
  EXPECT_EQ(read_text(companion, OPENED), OPENED);
  ASSERT_TRUE(eventually([&] { return bus.has_owner(NAME); }));
  // A follower sees each time left through PropertiesChanged alone.
  Options follow = on(bus, {"--follow"});
  follow.wrapped = true;
  Running follower(STATUS, follow);
  ASSERT_TRUE(follower.read_line());

  struct Step {
    std::string report;
    std::string line;                 // Veltrac-status's
    long to_empty, to_full;           // seconds, about; -1 for none
    std::optional<std::string> call;  // the notification it gives
    std::string tooltip;              // the tray item's
    std::optional<int> closes = {};   // the warning closed before it
  };
  const std::string mic = ", microphone not reported yet\n";
  // The dash as busctl prints it, in octal escapes.
  const std::string tray_mic = " \\342\\200\\224 microphone not reported yet";
  const Step steps[] = {
      // No charge state yet, one sample: no time.
      {battery_report(800),
       "Headset: battery 80.0 %, charging not reported yet" + mic,
       -1,
       -1,
       {},
       "Battery 80.0 %, charging not reported yet" + tray_mic},
      // The learnt rate, 10 % an hour: 8 h.
      {CHARGING_OFF, "Headset: battery 80.0 %, not charging, about 8 h left" + mic, 8 * 3600, -1,
       notify(0, "battery", "Not charging", "", 0),
       "Battery 80.0 %, not charging, about 8 h left" + tray_mic},
      // A jump counts in no rate: 19.5 % at the learnt rate.
      {battery_report(195), "Headset: battery 19.5 %, not charging, about 2 h left" + mic, 7020, -1,
       notify(0, "battery-low", "Headset battery low", "19.5%, about 2 h left", 1),
       "Battery 19.5 %, not charging, about 2 h left" + tray_mic},
      // The learnt charge, 60 % an hour: 80.5 min. The warning goes.
      {CHARGING_ON, "Headset: battery 19.5 %, charging, full in 1 h 20 min" + mic, -1, 4830,
       notify(1, "battery-good-charging", "Charging", "", 0),
       "Battery 19.5 %, charging, full in 1 h 20 min" + tray_mic, 2},
  };
  // GetCapabilities, then Notify calls; ids 1 for the charger, 2 for the
  // battery.
  std::size_t calls = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.report);
    headset.fifo.send(step.report);
    EXPECT_TRUE(eventually([&] { return status(bus) == step.line; })) << status(bus);
    std::optional<std::string> followed;
    while ((followed = follower.read_line()) && *followed != step.line) {
    }
    EXPECT_EQ(followed, step.line);
    const std::string json = status(bus, {"--json"});
    for (const auto& [name, expected] :
         {std::pair{"time_to_empty", step.to_empty}, std::pair{"time_to_full", step.to_full}}) {
      const long got = json_number(json, name);
      if (expected < 0)
        EXPECT_EQ(got, -1) << json;
      else
        EXPECT_NEAR(got, expected, expected * 0.02) << json;
      // The property holds the same seconds, 0 when not known.
      const std::string property =
          name == std::string("time_to_empty") ? "TimeToEmpty" : "TimeToFull";
      EXPECT_EQ(busctl(bus, {"get-property", NAME, "/io/github/veltrac/Veltrac",
                             "io.github.veltrac.Veltrac.Headset1", property})
                    .out,
                "x " + std::to_string(got < 0 ? 0 : got) + "\n");
    }
    // The tray item's tooltip, as a host reads it.
    EXPECT_EQ(busctl(bus, {"get-property", NAME, "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", "ToolTip"})
                  .out,
              "(sa(iiay)ss) \"\" 0 \"Headset\" \"" + step.tooltip + "\"\n");
    if (step.call) {
      calls += step.closes ? 2 : 1;
      ASSERT_TRUE(service.has_calls(calls));
      EXPECT_EQ(service.calls().back(), *step.call);
      if (step.closes) {
        EXPECT_EQ(service.calls()[calls - 2], close_notification(*step.closes));
      }
    }
  }
  headset.fifo.send(UNPLUG);
  const auto result = companion.wait();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status(), "exit 0");
  follower.send_signal(SIGTERM);
  EXPECT_EQ(follower.wait().status(), "signal 15 (Terminated)");
  // The past days untouched, and a line for each change, at the real time.
  const std::string after = test_support::read_file(home.path());
  ASSERT_TRUE(after.starts_with(past));
  EXPECT_EQ(fields(after, past.size(), started, std::time(nullptr)),
            (std::vector<std::string>{"80.0\tunknown", "80.0\tdischarging", "19.5\tdischarging",
                                      "19.5\tcharging", "-\tdisconnected"}));
}

// A second companion, which finds the state service's name taken, writes
// nothing into the history: only the first one's lines are there.
TEST(TimeLeft, OnlyTheOwnerWritesTheHistory) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  StateHome home;
  FifoHeadset headset;
  Options options = headset.on(bus);
  options.env.push_back(home.env());
  Running first(NOTIFY.path, options);
  EXPECT_EQ(read_text(first, OPENED), OPENED);
  ASSERT_TRUE(eventually([&] { return bus.has_owner(NAME); }));
  headset.fifo.send(battery_report(853));
  ASSERT_TRUE(eventually([&] { return !test_support::read_file(home.path()).empty(); }));

  Options second;
  second.env = {bus.env(), home.env()};
  EXPECT_EQ(run_scenario(NOTIFY, SESSION, second).result.status(), "exit 0");
  headset.fifo.send(UNPLUG);
  EXPECT_EQ(first.wait().status(), "exit 0");
  EXPECT_EQ(fields(test_support::read_file(home.path()), 0, 0, INT64_MAX),
            (std::vector<std::string>{"85.3\tunknown", "-\tdisconnected"}));
}

// A companion killed (SIGKILL) while reports pour in, over a file whose
// last line a crash left torn; then the next one: every line of the file
// whole, none glued onto another.
TEST(TimeLeft, HistoryWholeAfterAKill) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  StateHome home;
  const std::string torn = "1700000000\t50.0\tdischarging\n1700000060\t49";
  home.write(torn);
  {
    FifoHeadset headset;
    Options options = headset.on(bus);
    options.env.push_back(home.env());
    Running killed(NOTIFY.path, options);
    EXPECT_EQ(read_text(killed, OPENED), OPENED);
    ASSERT_TRUE(eventually([&] { return bus.has_owner(NAME); }));
    // The first twenty written one by one (a burst is recorded once a turn
    // of the companion's loop), the next are on their way when it dies.
    for (int tenths = 900; tenths > 880; --tenths) {
      headset.fifo.send(battery_report(tenths));
      const std::string level =
          "\t" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "\t";
      EXPECT_TRUE(eventually([&] {
        return test_support::read_file(home.path()).find(level) != std::string::npos;
      })) << level;
    }
    for (int tenths = 880; tenths > 800; --tenths) headset.fifo.send(battery_report(tenths));
    killed.send_signal(SIGKILL);
    EXPECT_EQ(killed.wait().status(), "signal 9 (Killed)");
  }
  ASSERT_TRUE(eventually([&] { return !bus.has_owner(NAME); }));
  FifoHeadset headset;
  Options options = headset.on(bus);
  options.env.push_back(home.env());
  Running next(NOTIFY.path, options);
  EXPECT_EQ(read_text(next, OPENED), OPENED);
  ASSERT_TRUE(eventually([&] { return bus.has_owner(NAME); }));
  headset.fifo.send(battery_report(555));
  headset.fifo.send(UNPLUG);
  EXPECT_EQ(next.wait().status(), "exit 0");

  const std::string after = test_support::read_file(home.path());
  ASSERT_TRUE(after.starts_with(torn + "\n")) << after;
  std::vector<std::string> lines;
  for (std::size_t at = torn.size() + 1; at < after.size();) {
    const auto end = after.find('\n', at);
    ASSERT_NE(end, std::string::npos) << after;
    lines.push_back(after.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 20u + 2);
  // The killed run's levels, in order and each once (the first twenty all
  // of them), then the next run's.
  int last = 901;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const std::string reading = without_time(lines[i]);
    ASSERT_TRUE(reading.ends_with("\tunknown")) << lines[i];
    const int tenths = static_cast<int>(std::lround(std::stod(reading) * 10));
    if (i < 20)
      EXPECT_EQ(tenths, 900 - static_cast<int>(i)) << lines[i];
    else
      EXPECT_LT(tenths, last) << lines[i];
    last = tenths;
  }
  EXPECT_EQ(without_time(lines[lines.size() - 2]), "55.5\tunknown");
  EXPECT_EQ(without_time(lines.back()), "-\tdisconnected");
}

// Veltrac-status --history: the picture of a history, as wide as COLUMNS
// says, in block characters in a UTF-8 locale and in ASCII in any other;
// and one line for no history.
TEST(TimeLeft, HistoryPicture) {
  // Two days from 2026-12-20 00:00 UTC: a discharge, a charge, away, another
  // discharge; and lines that do not parse.
  const std::string history =
      "1766188800\t100.0\tdischarging\n"
      "1766210400\t40.0\tdischarging\n"
      "garbage\n"
      "1766214000\t40.0\tcharging\n"
      "1766217600\t100.0\tcharging\n"
      "1766221200\t-\tdisconnected\n"
      "1766275200\t95.0\tunknown\n"
      "1766275300\t95.0\tdischarging\n"
      "1766296800\t35.0\tdischarging\n"
      "1766361600\t-\tdisconnected\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> columns;
    std::string out;
    std::string lang = "C";
  };
  const std::string axis = "  0 +" + std::string(75, '-') + "\n";
  const Case cases[] = {
      {"no history",
       {},
       {},
       "No battery history yet in {path}; Veltrac-notify keeps it while it runs\n"},
      {"only lines that do not parse",
       "garbage\n\n1766188800\t1\tcharging\n",
       {},
       "No battery history yet in {path}; Veltrac-notify keeps it while it runs\n"},
      {"44 columns", history, "44",
       "Headset battery: # not charging, + charging\n"
       // Each column shows the record in force at its end: 100 % until the
       // record of 40 %, a blank while away, the last column the headset gone.
       "100 |####  +            #####\n"
       "    |####  +            #####\n"
       " 80 |####  +            #####\n"
       "    |####  +            #####\n"
       " 60 |####  +            #####\n"
       "    |####  +            #####\n"
       " 40 |#####++            ###################\n"
       "    |#####++            ###################\n"
       " 20 |#####++            ###################\n"
       "    |#####++            ###################\n"
       "  0 +---------------------------------------\n"
       "    Dec 20 00:00                Dec 22 00:00\n"},
      {"44 columns in UTF-8", history, "44",
       "Headset battery: █ not charging, ▒ charging\n"
       "100 │████  ▒            █████\n"
       "    │████  ▒            █████\n"
       " 80 │████  ▒            █████\n"
       "    │████  ▒            █████\n"
       " 60 │████  ▒            █████\n"
       "    │████  ▒            █████\n"
       " 40 │█████▒▒            ███████████████████\n"
       "    │█████▒▒            ███████████████████\n"
       " 20 │█████▒▒            ███████████████████\n"
       "    │█████▒▒            ███████████████████\n"
       "  0 └───────────────────────────────────────\n"
       "    Dec 20 00:00                Dec 22 00:00\n",
       "C.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateHome home;
    if (c.file) home.write(*c.file);
    Options options = with_args({"--history"});
    options.env = {home.env(), {"TZ", "UTC"}, {"LANG", c.lang}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    if (c.columns)
      options.env.emplace_back("COLUMNS", *c.columns);
    else
      options.unset_env.push_back("COLUMNS");
    std::string out = c.out;
    if (const auto at = out.find("{path}"); at != std::string::npos)
      out.replace(at, 6, home.path());
    EXPECT_RUN(test_support::run(STATUS, options), out, "", "exit 0");
  }
  for (const auto& args : {std::vector<std::string>{"--history", "--json"},
                           std::vector<std::string>{"--follow", "--history"}})
    EXPECT_RUN(test_support::run(STATUS, with_args(args)), "",
               "Veltrac-status: --history goes alone; try 'Veltrac-status --help'\n", "exit 2");
  // 80 columns when COLUMNS is not set or not a number; every byte ASCII.
  for (const char* columns : {"", "wide", "0"}) {
    SCOPED_TRACE(columns);
    StateHome home;
    home.write(history);
    Options options = with_args({"--history"});
    options.env = {home.env(), {"TZ", "UTC"}, {"LANG", "C"}, {"COLUMNS", columns}};
    options.unset_env = {"LC_ALL", "LC_CTYPE"};
    const auto result = test_support::run(STATUS, options);
    EXPECT_EQ(result.status(), "exit 0");
    std::size_t widest = 0;
    for (std::size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos;
         at = end + 1)
      widest = std::max(widest, end - at);
    EXPECT_EQ(widest, 80u) << result.out;
    EXPECT_NE(result.out.find(axis), std::string::npos) << result.out;
    for (const char byte : result.out) EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
  }
}

}  // namespace
}  // namespace e2e
