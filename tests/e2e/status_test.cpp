// Veltrac-status against the companion's state service on a private bus:
// every mode through a scripted session, with no companion, a companion
// that appears while it follows and one that goes away; without a bus; and
// its arguments. Each JSON line is parsed and compared as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "session_bus.h"

namespace e2e {
namespace {

// Runs the status program as a child process and compares its output and exit status with tables
// of expected results. In the session test three followers start first, then the companion, which
// a scripted headset feeds one report at a time; the state travels over the private bus, and each
// follower has to print one line per stage before the next report is sent. The stage table must
// stay in order, since each entry's expected state includes what earlier reports set. The other
// tests run without a companion: one takes the session bus away, the other checks the command
// line.
const std::string STATUS = VELTRAC_STATUS_PROGRAM;

// Compares a printed line with the expected one: as JSON where it is JSON.
void expect_line(const std::string& got, const std::string& expected) {
  // An expected text that opens with a brace is compared after parsing, so key order and spacing
  // may differ; anything else must match to the byte. The expected text has no newline of its own,
  // so an empty one stands for a blank line, not for no output. A failed assertion here leaves
  // only this helper, and the calling test goes on.
  if (expected.starts_with("{")) {
    ASSERT_TRUE(got.ends_with("\n")) << got;
    EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::parse(expected)) << got;
  } else {
    EXPECT_EQ(got, expected + "\n");
  }
}

// Hands the program the private bus's environment entry, so that it talks to the same bus as the
// companion under test.
Options status_options(std::vector<std::string> args, const SessionBus& bus) {
  Options options;
  options.args = std::move(args);
  options.env = {bus.env()};
  return options;
}

const std::string NOT_CONNECTED_JSON =
    R"({"connected": false, "battery": null, "charging": null, "microphone": null, "time_to_empty": null, "time_to_full": null})";
const std::string UNKNOWN = "not reported yet";

// The stages of the session, and what each shape shows at each.
struct Stage {
  std::string name;
  std::string report;  // the step that leads to it; empty: the companion starts
  // Kept without the final newline, which expect_line accounts for. An empty waybar text means a
  // blank line, as in the last stage.
  std::string line, json, waybar;
};

// Nothing is escaped or quoted here: classes is the inside of a JSON array with its quotes already
// in place, and empty gives []. The rest goes in after the array and has to bring its own leading
// comma, as in , "percentage": 85, which is left out while the battery is unknown.
std::string waybar(const std::string& text, const std::string& tooltip, const std::string& classes,
                   const std::string& rest) {
  return R"({"text": ")" + text + R"(", "tooltip": ")" + tooltip + R"(", "class": [)" + classes +
         "]" + rest + "}";
}

// State adds up from one entry to the next: the report of 40 tenths gives 4.0 % and the classes
// low and critical, yet still shows charging, because CHARGING_ON came before it. The whole-number
// shapes drop the tenths, so 85.3 becomes 85.
const std::vector<Stage> STAGES = {
    {"companion started", "",
     "Headset: battery not reported yet, charging not reported yet, microphone not reported yet",
     R"({"connected": true, "battery": null, "charging": null, "microphone": null, "time_to_empty": null, "time_to_full": null})",
     waybar("? %",
            "Battery not reported yet, charging not reported yet — microphone not reported yet", "",
            R"(, "alt": "unknown")")},
    {"battery", battery_report(853),
     "Headset: battery 85.3 %, charging not reported yet, microphone not reported yet",
     R"({"connected": true, "battery": 85.3, "charging": null, "microphone": null, "time_to_empty": null, "time_to_full": null})",
     waybar("85 %", "Battery 85.3 %, charging not reported yet — microphone not reported yet", "",
            R"(, "percentage": 85, "alt": "unknown")")},
    {"charging", CHARGING_ON, "Headset: battery 85.3 %, charging, microphone not reported yet",
     R"({"connected": true, "battery": 85.3, "charging": true, "microphone": null, "time_to_empty": null, "time_to_full": null})",
     waybar("85 %", "Battery 85.3 %, charging — microphone not reported yet", R"("charging")",
            R"(, "percentage": 85, "alt": "charging")")},
    {"low", battery_report(40), "Headset: battery 4.0 %, charging, microphone not reported yet",
     R"({"connected": true, "battery": 4.0, "charging": true, "microphone": null, "time_to_empty": null, "time_to_full": null})",
     waybar("4 %", "Battery 4.0 %, charging — microphone not reported yet",
            R"("charging", "low", "critical")", R"(, "percentage": 4, "alt": "charging")")},
    {"not charging", CHARGING_OFF,
     "Headset: battery 4.0 %, not charging, microphone not reported yet",
     R"({"connected": true, "battery": 4.0, "charging": false, "microphone": null, "time_to_empty": null, "time_to_full": null})",
     waybar("4 %", "Battery 4.0 %, not charging — microphone not reported yet",
            R"("low", "critical")", R"(, "percentage": 4, "alt": "discharging")")},
    {"microphone", MIC_MUTED, "Headset: battery 4.0 %, not charging, microphone muted",
     R"({"connected": true, "battery": 4.0, "charging": false, "microphone": false, "time_to_empty": null, "time_to_full": null})",
     waybar("4 %", "Battery 4.0 %, not charging — microphone muted", R"("low", "critical")",
            R"(, "percentage": 4, "alt": "discharging")")},
    {"gone", UNPLUG, "Headset: not connected", NOT_CONNECTED_JSON, ""},
};

// Three followers, one of each shape, from before any companion to after it
// has gone; and the one-shot modes with and without a companion.
TEST(Status, EveryModeThroughASession) {
  SKIP_WITHOUT_BUS_TOOLS();
  SessionBus bus;
  NotificationService service(bus);
  struct Follower {
    std::vector<std::string> args;
    // Picks the column of the stage table this follower is checked against, so one loop serves all
    // three shapes.
    std::string Stage::*shown;
    std::unique_ptr<Running> running;
    std::string read = {};  // the lines read and checked so far
  };
  Follower followers[] = {{{"--follow"}, &Stage::line, nullptr},
                          {{"--follow", "--json"}, &Stage::json, nullptr},
                          {{"--waybar"}, &Stage::waybar, nullptr}};
  for (Follower& follower : followers) {
    follower.running = std::make_unique<Running>(STATUS, status_options(follower.args, bus));
    // Read before the companion exists, so this line can only show the disconnected state.
    const auto first = follower.running->read_line();
    ASSERT_TRUE(first);
    follower.read += *first;
    expect_line(*first, follower.shown == &Stage::line   ? "Headset: not connected"
                        : follower.shown == &Stage::json ? NOT_CONNECTED_JSON
                                                         : "");
  }
  // Without a headset the plain mode reports it in its exit status too, while --json exits 0 and
  // leaves the answer to the connected field.
  EXPECT_RUN(test_support::run(STATUS, status_options({}, bus)), "Headset: not connected\n", "",
             "exit 1");
  const auto json_alone = test_support::run(STATUS, status_options({"--json"}, bus));
  expect_line(json_alone.out, NOT_CONNECTED_JSON);
  EXPECT_EQ(json_alone.status(), "exit 0");

  FifoHeadset headset;
  Options options = headset.on(bus);
  // Empty until the first stage, whose missing report means that the companion is started instead
  // of a report being sent.
  std::optional<Running> companion;
  for (const Stage& stage : STAGES) {
    SCOPED_TRACE(stage.name);
    if (stage.report.empty())
      companion.emplace(NOTIFY.path, options);
    else
      headset.fifo.send(stage.report);
    // One line is taken from each follower per stage. A surplus line would be read as the next
    // stage's answer and fail there, or show up in the final comparison of the whole output.
    for (Follower& follower : followers) {
      const auto line = follower.running->read_line();
      ASSERT_TRUE(line) << follower.args[0];
      follower.read += *line;
      expect_line(*line, stage.*follower.shown);
    }
    // With seven stages this is index 5, the microphone stage: the last one with the headset
    // connected, when battery, charging and microphone are all known. The comparison by address
    // works because the loop holds a reference into the table.
    if (&stage == &STAGES[STAGES.size() - 2]) {
      EXPECT_RUN(test_support::run(STATUS, status_options({}, bus)), stage.line + "\n", "",
                 "exit 0");
      const auto json = test_support::run(STATUS, status_options({"--json"}, bus));
      expect_line(json.out, stage.json);
      EXPECT_EQ(json.status(), "exit 0");
    }
  }
  // The unplug report ends the companion by itself; the followers outlive it and have to be
  // stopped by a signal.
  EXPECT_EQ(companion->wait().status(), "exit 0");
  for (Follower& follower : followers) {
    follower.running->send_signal(SIGTERM);
    // Nothing more than the lines checked.
    EXPECT_RUN(follower.running->wait(), follower.read, "", "signal 15 (Terminated)");
  }
}

// Without any session bus: the one-shot modes say "not connected"; a
// follower says so too, then why it cannot follow.
TEST(Status, WithoutABus) {
  // An empty runtime directory has no bus socket in it, which is where the "No such file or
  // directory" in the expected error comes from.
  TempDir runtime;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::string status;
  };
  const std::string why = "Veltrac-status: no session bus: No such file or directory\n";
  const Case cases[] = {
      {{}, "Headset: not connected", "", "exit 1"},
      {{"--json"}, NOT_CONNECTED_JSON, "", "exit 0"},
      {{"--follow"}, "Headset: not connected", why, "exit 1"},
      {{"--follow", "--json"}, NOT_CONNECTED_JSON, why, "exit 1"},
      {{"--waybar"}, "", why, "exit 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Options options;
    options.args = c.args;
    // Left set, this variable would lead the program to the session bus of whoever runs the tests.
    options.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    options.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
    const auto result = test_support::run(STATUS, options);
    expect_line(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status(), c.status);
    EXPECT_TRUE(wrapper_clean(result)) << *result.wrapper_log;
  }
}

TEST(Status, Arguments) {
  Options help;
  help.args = {"--help"};
  const auto result = test_support::run(STATUS, help);
  // Only the two usage lines are compared, so the help text below them can change freely.
  EXPECT_TRUE(result.out.starts_with(
      "Usage: Veltrac-status [--json] [--follow]\n       Veltrac-status --waybar\n"))
      << result.out;
  EXPECT_EQ(result.status(), "exit 0");
  struct Case {
    std::vector<std::string> args;
    // Compared exactly, so unlike the table of the test above, these texts carry their newline.
    // Status 2 marks a bad command line, apart from the 1 used for no headset or no bus.
    std::string out, err, status;
  };
  const Case cases[] = {
      {{"--version"}, "Veltrac-status " VELTRAC_VERSION "\n", "", "exit 0"},
      {{"-x"}, "", "Veltrac-status: unknown option '-x'; try 'Veltrac-status --help'\n", "exit 2"},
      {{"--waybar", "--json"},
       "",
       "Veltrac-status: --waybar follows in JSON of its own; try 'Veltrac-status --help'\n",
       "exit 2"},
  };
  for (const Case& c : cases) {
    Options options;
    options.args = c.args;
    EXPECT_RUN(test_support::run(STATUS, options), c.out, c.err, c.status);
  }
}

}  // namespace
}  // namespace e2e
