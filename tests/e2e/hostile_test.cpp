// Hostile files and peers, a row each: a settings file, a bus peer or a
// device path that is wrong in the worst way. Each row runs a built
// companion and compares all of its stdout, stderr and exit status, and
// what else the case puts at risk: the companion's peak memory, a file that
// must stay untouched, a call that must not hang (every run is bounded well
// below sd-bus's own 25 s).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "session_bus.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string STATUS = VELTRAC_STATUS_PROGRAM;
const std::string UPOWER = VELTRAC_UPOWER_PROGRAM;
// The bus name run_status waits for before it asks anything.
const std::string STATE_NAME = "io.github.veltrac.Veltrac";

// What meets the hostile input.
enum class Target {
  Settings,  // Veltrac-notify with the row's settings file (made by `make`)
  Address,   // Veltrac-notify on the session bus address `text`
  Service,   // Veltrac-notify with a notification service that refuses with `text`
  Hidapi,    // Veltrac-notify over a headset whose open fails with `text` (scenario escapes)
  Uhid,      // Veltrac-upower --create=always with --uhid naming the row's file
  State,     // Veltrac-status against the stand-in state service
  Command,   // Veltrac-status with the row's arguments and environment alone
};

// Rows use designated initializers, so they must name their fields in the order declared here, and
// the defaults let a row state only what its case needs. An Uhid row must set `make`, because
// run_upower calls it without testing for an empty function.
struct Row {
  std::string name;
  Target target;
  std::function<void(const std::string& file)> make = {};          // Settings, Uhid: the file
  std::function<void(const std::string& file)> make_history = {};  // Settings: the history file
  std::string text = {};
  std::vector<std::string> stand_in = {};  // State: the stand-in's arguments
  bool stopped = false;                    // State: the stand-in stopped while it is asked
  bool bus_stopped = false;                // State: the bus itself stopped
  std::vector<std::string> args = {};
  std::vector<std::pair<std::string, std::string>> env = {};  // Command
  std::string out = {};  // Veltrac-notify's rows: Veltrac's own output instead
  std::string err = {};  // FILE stands for the path of the row's file
  // A value that begins with "signal" also tells run_status that the program follows the state and
  // has to be ended with SIGTERM.
  std::string status = "exit 0";
  std::vector<std::string> calls = {};  // Veltrac-notify: the notification service's calls
};

// GoogleTest finds this by argument-dependent lookup in Row's own unnamed namespace; the template
// in e2e.h lies one namespace further out and would not be found for Row.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// One battery report of 195 tenths, the 19.5% that LOW expects, and then the failed read that ends
// the run.
const std::string SCENARIO = battery_report(195) + "\n" + UNPLUG + "\n";
const std::string LOW = notify(0, "battery-low", "Headset battery low", "19.5%", 1);
// These are 14 raw bytes, and ESCAPES_SHOWN is the same text as the companions must print it, with
// each control byte spelled out. The length matters in the service failure row: of 14 + 300
// characters the message shows the first 200, so 200 - 14 = 186 x's are left before the ellipsis.
const std::string ESCAPES = "\x1b]0;owned\x07\x1b[2J";
const std::string ESCAPES_SHOWN = "\\x1b]0;owned\\x07\\x1b[2J";
// The ending for a settings file that is refused as a whole. Rows with it still expect LOW, which
// shows the default thresholds at work.
const std::string KEPT = "; every key keeps its default\n";
// It has no newline, because a single query ends the line here while a follower goes on to say how
// it shows the state meanwhile.
const std::string NOT_ANSWERED =
    "Veltrac-status: the state service (io.github.veltrac.Veltrac) did not answer within 1 s";
const std::string NOT_CONNECTED_JSON =
    R"({"connected": false, "battery": null, "charging": null, "microphone": null, )"
    R"("time_to_empty": null, "time_to_full": null})";
// Charging is known here but the level is not: a level that is infinite, not a number, below 0 or
// above 100 counts as not reported, without spoiling the other values. Exactly 100 is still a
// level, as its own row checks.
const std::string UNKNOWN_LEVEL =
    "Headset: battery not reported yet, charging, microphone not reported yet\n";

void text_file(const std::string& file, const std::string& text) {
  test_support::write_file(file, text);
}

// The sizes in the rows follow from this: "zz" and its newline are 3 bytes, so 1,000,000 lines
// make 3 MB, far over the 64 KiB limit, while 20,000 lines make 60,000 bytes, just under 65,536.
// The second file is therefore parsed, and its 20,000 warnings come out as 5 shown and 19,995
// counted.
std::string lines_of(const std::string& line, int times) { return repeat(line + "\n", times); }

// The text with FILE replaced by the file's path.
std::string replaced(std::string text, const std::string& file) {
  // The search resumes after the inserted path, so a path that itself contains FILE is not
  // replaced again and the loop ends.
  for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at)) {
    text.replace(at, 4, file);
    at += file.size();
  }
  return text;
}

// The table is built at start-up, in order of definition within this file, so the strings its rows
// join must stay above it. Rows whose notification calls lack LOW are as telling as those with it:
// they show that a threshold of 10 was taken from the file, since 19.5% would otherwise have been
// announced.
const std::vector<Row> ROWS = {
    {.name = "settings_a_symlink_to_dev_zero",
     .target = Target::Settings,
     .make = [](const std::string& file) { std::filesystem::create_symlink("/dev/zero", file); },
     .err = "Veltrac-notify: cannot read FILE: a character device, not a regular file" + KEPT,
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "settings_a_fifo",
     .target = Target::Settings,
     .make = [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     .err = "Veltrac-notify: cannot read FILE: a FIFO, not a regular file" + KEPT,
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "settings_3_mb_of_bad_lines",
     .target = Target::Settings,
     .make = [](const std::string& file) { text_file(file, lines_of("zz", 1'000'000)); },
     .err = "Veltrac-notify: FILE is larger than 64 KiB" + KEPT,
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "settings_60_kb_of_bad_lines",
     .target = Target::Settings,
     .make = [](const std::string& file) { text_file(file, lines_of("zz", 20'000)); },
     .err = "Veltrac-notify: FILE:1: 'zz' is not a 'key = value' line; it is ignored\n"
            "Veltrac-notify: FILE:2: 'zz' is not a 'key = value' line; it is ignored\n"
            "Veltrac-notify: FILE:3: 'zz' is not a 'key = value' line; it is ignored\n"
            "Veltrac-notify: FILE:4: 'zz' is not a 'key = value' line; it is ignored\n"
            "Veltrac-notify: FILE:5: 'zz' is not a 'key = value' line; it is ignored\n"
            "Veltrac-notify: FILE: 19995 more warnings not shown\n",
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "settings_terminal_escapes_in_a_key_and_a_value",
     .target = Target::Settings,
     .make =
         [](const std::string& file) {
           // Three lines, one for each message expected: an unknown key, a bad value, and a line
           // without an equals sign. The last literal is split because a hex escape takes every
           // hex digit that follows, and "\x9b31" would read as one oversized character.
           text_file(file, ESCAPES +
                               " = 1\ncharging = \x1b[2J\n\xc2\x9b"
                               "31m\n");
         },
     .err = "Veltrac-notify: FILE:1: unknown key '" + ESCAPES_SHOWN +
            "'; it is ignored\n"
            "Veltrac-notify: FILE:2: bad value '\\x1b[2J' for charging (yes or no); its default "
            "is kept\n"
            "Veltrac-notify: FILE:3: '\\xc2\\x9b31m' is not a 'key = value' line; it is ignored\n",
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "settings_a_duplicate_key",
     .target = Target::Settings,
     .make =
         [](const std::string& file) {
           // The second line is bad, and the value of the first must survive it. With 10 kept,
           // 19.5% is above the threshold and no low battery call is expected; a fall back to the
           // default would bring LOW back.
           text_file(file, "battery-thresholds = 10\nbattery-thresholds = 10 x\n");
         },
     .err = "Veltrac-notify: FILE:2: bad value '10 x' for battery-thresholds (levels in percent "
            "from 0 to 100, such as 20 10 5); the value of line 1 is kept\n",
     .calls = {"GetCapabilities", DISCONNECTED}},
    {.name = "settings_a_byte_order_mark",
     .target = Target::Settings,
     .make =
         [](const std::string& file) {
           // The literal is split so that the "ba" of the key is not read as part of the last hex
           // escape. The row expects no warning and no LOW, so the key has to be recognised right
           // behind the mark.
           text_file(file,
                     "\xEF\xBB\xBF"
                     "battery-thresholds = 10\n");
         },
     .calls = {"GetCapabilities", DISCONNECTED}},
    {.name = "history_a_fifo",
     .target = Target::Settings,
     .make_history = [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     .calls = {"GetCapabilities", LOW, close_notification(1), DISCONNECTED}},
    {.name = "bus_address_with_terminal_escapes",
     .target = Target::Address,
     .text = ESCAPES,
     .err = "Veltrac-notify: cannot send a desktop notification (cannot parse the session bus "
            "address '" +
            ESCAPES_SHOWN + "'); the output goes on unchanged, and later events try again\n"},
    {.name = "notification_service_failure_with_terminal_escapes",
     .target = Target::Service,
     .text = ESCAPES + std::string(300, 'x'),
     .err = "Veltrac-notify: cannot send a desktop notification (" + ESCAPES_SHOWN +
            std::string(200 - ESCAPES.size(), 'x') +
            "…); the output goes on unchanged, and later events try again\n",
     .calls = {"GetCapabilities", LOW, DISCONNECTED}},
    // Veltrac quotes the library's text on its own line, which passes through
    // unchanged; the notification shows the quoted form too.
    {.name = "hidapi_failure_with_terminal_escapes",
     .target = Target::Hidapi,
     .text = "\\u{1b}]0;owned\\u{7}\\u{9b}2J",
     .status = "exit 1",
     .calls = {"GetCapabilities",
               notify(0, "dialog-error", "Cannot open the headset",
                      "\\u{1b}]0;owned\\u{7}\\u{9b}2J", 1, false, "device.error")}},
    {.name = "status_owner_stopped",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .stopped = true,
     .out = "Headset: not connected\n",
     .err = NOT_ANSWERED + "\n",
     .status = "exit 1"},
    {.name = "status_owner_stopped_json",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .stopped = true,
     .args = {"--json"},
     .out = NOT_CONNECTED_JSON + "\n",
     .err = NOT_ANSWERED + "\n",
     .status = "exit 1"},
    // A follower shows not connected, and the state once the owner answers.
    {.name = "status_owner_stopped_follow",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .stopped = true,
     .args = {"--follow"},
     .out = "Headset: not connected\n"
            "Headset: battery 50.0 %, charging not reported yet, microphone not reported yet\n",
     .err = NOT_ANSWERED + "; shown as not connected until it answers\n",
     .status = "signal 15 (Terminated)"},
    {.name = "status_owner_stopped_waybar",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .stopped = true,
     .args = {"--waybar"},
     .out = "\n"
            R"({"text": "50 %", "tooltip": "Battery 50.0 %, charging not reported yet — )"
            R"(microphone not reported yet", "class": [], "percentage": 50, "alt": "unknown"})"
            "\n",
     .err = NOT_ANSWERED + "; shown as not connected until it answers\n",
     .status = "signal 15 (Terminated)"},
    {.name = "status_bus_stopped",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .bus_stopped = true,
     .out = "Headset: not connected\n",
     .err = "Veltrac-status: the session bus did not answer within 1 s\n",
     .status = "exit 1"},
    {.name = "status_bus_stopped_follow",
     .target = Target::State,
     .stand_in = {"--battery=50"},
     .bus_stopped = true,
     .args = {"--follow"},
     .out = "Headset: not connected\n"
            "Headset: battery 50.0 %, charging not reported yet, microphone not reported yet\n",
     .err = "Veltrac-status: the session bus did not answer within 1 s; shown as not connected "
            "until it answers\n",
     .status = "signal 15 (Terminated)"},
    {.name = "bus_battery_plus_infinity",
     .target = Target::State,
     .stand_in = {"--battery=inf", "--charging=yes"},
     .out = UNKNOWN_LEVEL},
    {.name = "bus_battery_plus_infinity_json",
     .target = Target::State,
     .stand_in = {"--battery=inf", "--charging=yes"},
     .args = {"--json"},
     .out = R"({"connected": true, "battery": null, "charging": true, "microphone": null, )"
            R"("time_to_empty": null, "time_to_full": null})"
            "\n"},
    {.name = "bus_battery_1e300",
     .target = Target::State,
     .stand_in = {"--battery=1e300", "--charging=yes"},
     .out = UNKNOWN_LEVEL},
    {.name = "bus_battery_150",
     .target = Target::State,
     .stand_in = {"--battery=150", "--charging=yes"},
     .out = UNKNOWN_LEVEL},
    {.name = "bus_battery_150_waybar",
     .target = Target::State,
     .stand_in = {"--battery=150", "--charging=yes"},
     .args = {"--waybar"},
     .out = R"({"text": "? %", "tooltip": "Battery not reported yet, charging — microphone )"
            R"(not reported yet", "class": ["charging"], "alt": "charging"})"
            "\n",
     .status = "signal 15 (Terminated)"},
    {.name = "bus_battery_not_a_number",
     .target = Target::State,
     .stand_in = {"--battery=nan", "--charging=yes"},
     .out = UNKNOWN_LEVEL},
    {.name = "bus_battery_below_0",
     .target = Target::State,
     .stand_in = {"--battery=-0.01", "--charging=yes"},
     .out = UNKNOWN_LEVEL},
    {.name = "bus_battery_100_is_a_level",
     .target = Target::State,
     .stand_in = {"--battery=100", "--charging=yes"},
     .out = "Headset: battery 100.0 %, charging, microphone not reported yet\n"},
    {.name = "command_line_with_terminal_escapes",
     .target = Target::Command,
     .args = {"--json", ESCAPES},
     .err = "Veltrac-status: unexpected argument '" + ESCAPES_SHOWN +
            "'; try 'Veltrac-status --help'\n",
     .status = "exit 2"},
    {.name = "state_directory_with_terminal_escapes",
     .target = Target::Command,
     .args = {"--history"},
     .env = {{"XDG_STATE_HOME", "/nonexistent/" + ESCAPES}},
     .out = "No battery history yet in /nonexistent/" + ESCAPES_SHOWN +
            "/veltrac/history.tsv; Veltrac-notify keeps it while it runs\n"},
    {.name = "history_a_fifo_drawn",
     .target = Target::Command,
     .make_history = [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     .args = {"--history"},
     .out = "No battery history yet in FILE; Veltrac-notify keeps it while it runs\n"},
    {.name = "uhid_a_regular_file",
     .target = Target::Uhid,
     .make = [](const std::string& file) { text_file(file, "a user's own file\n"); },
     .err = "Veltrac-upower: FILE is a regular file, not the uhid character device\n",
     .status = "exit 1"},
    {.name = "uhid_a_fifo",
     .target = Target::Uhid,
     .make = [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     .err = "Veltrac-upower: FILE is a FIFO, not the uhid character device\n",
     .status = "exit 1"},
    {.name = "uhid_a_symlink_to_a_directory",
     .target = Target::Uhid,
     .make =
         [](const std::string& file) {
           // The directory is made first, so the link has a target from the start. The expected
           // message names a directory, not a link, so the check has to look through the link.
           std::filesystem::create_directory(file + ".d");
           std::filesystem::create_symlink(file + ".d", file);
         },
     .err = "Veltrac-upower: FILE is a directory, not the uhid character device\n",
     .status = "exit 1"},
};

// What a file is and holds, to tell that nothing touched it.
struct FileState {
  // Compares type, text and modification time, so a rewrite with the same content still shows as
  // long as it moves the time.
  bool operator==(const FileState&) const = default;
  std::filesystem::file_type type;
  std::string text;
  std::int64_t modified_ns;

  static FileState of(const std::string& path) {
    // The keyword `struct` is needed, because the function of the same name hides the type.
    struct stat status {};
    // A missing path gets a state of its own, so a file that was removed differs from the one seen
    // before.
    if (::stat(path.c_str(), &status) != 0) return {std::filesystem::file_type::not_found, {}, 0};
    const auto type = std::filesystem::status(path).type();
    // Only a regular file is read: opening a FIFO for reading would block until a writer came.
    // Seconds and nanoseconds join into one number, so 2 s and 5 ns become 2,000,000,005.
    return {type, type == std::filesystem::file_type::regular ? test_support::read_file(path) : "",
            status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
  }
};

// The companion's peak memory with no settings at all, in KiB.
long baseline_peak_kib() {
  // Measured by one run on the first call and then reused by later calls in the same process.
  static const long peak = [] {
    TempDir empty;
    Options options;
    options.env = {{"XDG_CONFIG_HOME", empty.path()}};
    // Keeps the session bus address of the test's own environment away from the measured run.
    options.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
    return run_scenario(NOTIFY, SCENARIO, options).result.peak_kib;
  }();
  return peak;
}
// How far above that a hostile file may take it.
constexpr long PEAK_SLACK_KIB = 16 * 1024;

class Hostile : public testing::TestWithParam<Row> {};

// Runs Veltrac alone and then the companion on the same scenario. Standard output must be
// identical, and standard error must be Veltrac's own followed by the row's lines, so a companion
// that swallows, alters or adds output fails.
void run_companion(const Row& row) {
  // The service is declared after the bus it is built on, so it is destroyed first.
  std::optional<SessionBus> bus;
  std::optional<NotificationService> service;
  // An Address row gets neither bus nor service, because the row's text takes the place of the bus
  // address below.
  if (row.target != Target::Address) {
    bus.emplace();
    std::vector<std::string> flags;
    if (row.target == Target::Service) flags = {"--error-text", row.text};
    service.emplace(*bus, flags);
  }
  TempDir config;
  // The directory has to exist before the row's function creates its file, link or FIFO in it.
  std::filesystem::create_directories(config.file("veltrac"));
  const std::string file = config.file("veltrac/notify.conf");
  if (row.make) row.make(file);
  TempDir state;
  std::filesystem::create_directories(state.file("veltrac"));
  // The history has a directory of its own, so a row can spoil it while the settings stay absent,
  // and the other way round.
  if (row.make_history) row.make_history(state.file("veltrac/history.tsv"));
  Options options;
  options.env = {{"XDG_CONFIG_HOME", config.path()}, {"XDG_STATE_HOME", state.path()}};
  if (bus) options.env.push_back(bus->env());
  if (row.target == Target::Address) options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", row.text);
  options.timeout = 10s;
  // A Hidapi row's text is pasted between quotes in the scenario, so it must already be in
  // scenario escapes. The device is listed but its open fails, so no report is ever read.
  const std::string scenario =
      row.target == Target::Hidapi
          ? "device path=\"/dev/hidraw3\" vid=1b1c pid=0a6b\nopen fail \"" + row.text + "\"\n"
          : SCENARIO;
  const Outcome alone = run_scenario(MONITOR, scenario);
  const Outcome companion = run_scenario(NOTIFY, scenario, options);
  // Veltrac's own lines pass through as it printed them; only the
  // companion's own are the row's.
  EXPECT_RUN(companion.result, alone.result.out, alone.result.err + replaced(row.err, file),
             row.status);
  // Without a service there are no calls to compare, which is why an Address row leaves its list
  // empty.
  if (service) {
    EXPECT_EQ(service->calls(), row.calls);
  }
  // Under a wrapper such as Valgrind the peak would include the wrapper's own memory, so it is
  // compared only in plain runs. The limit is 16,384 KiB above the baseline, which a companion
  // reading /dev/zero without a bound would soon pass.
  if (!companion.result.wrapper_log) {
    EXPECT_LE(companion.result.peak_kib, baseline_peak_kib() + PEAK_SLACK_KIB);
  }
}

// Checks that a path which is not the uhid device is refused before anything is written to it and
// before Veltrac starts.
void run_upower(const Row& row) {
  TempDir dir;
  const std::string file = dir.file("uhid");
  row.make(file);
  // Taken after the row has made the file and before the program runs, so a difference later can
  // only come from the run.
  const FileState before = FileState::of(file);
  // The device is usable although the run should never reach it: had Veltrac started, its library
  // calls would stand in the log, which must stay empty.
  FakeDevice device(SCENARIO);
  Options options = device.options();
  options.args = {"--create=always", "--uhid=" + file};
  options.timeout = 10s;
  EXPECT_RUN(test_support::run(UPOWER, options), row.out, replaced(row.err, file), row.status);
  EXPECT_EQ(FileState::of(file), before) << "the file was touched";
  EXPECT_EQ(device.log(), "") << "Veltrac ran";
}

void run_status(const Row& row) {
  SessionBus bus;
  Running stand_in(TEST_STATE_SERVICE, on(bus, row.stand_in));
  ASSERT_TRUE(eventually([&] { return bus.has_owner(STATE_NAME); }));
  // SIGSTOP cannot be caught and leaves the process and its connections in place, so the name
  // keeps its owner but nobody answers.
  if (row.stopped) stand_in.send_signal(SIGSTOP);
  if (row.bus_stopped) bus.send_signal(SIGSTOP);
  // A follower's first line comes while they are stopped; the rest after.
  const auto go_on = [&] {
    // SIGCONT does nothing to a process that already runs, so this can be called after every line
    // and once more at the end.
    if (row.stopped) stand_in.send_signal(SIGCONT);
    if (row.bus_stopped) bus.send_signal(SIGCONT);
  };
  Options options;
  options.args = row.args;
  options.env = {bus.env()};
  options.timeout = 10s;
  // The row's expected status decides the way it is run: a follower does not end by itself, so
  // run() would only wait for its timeout.
  const bool follows = row.status.starts_with("signal");
  if (!follows) {
    // A single query runs from start to end while the other side is still stopped, so it must give
    // up by its own 1 s limit, well within the 10 s allowed here.
    EXPECT_RUN(test_support::run(STATUS, options), row.out, row.err, row.status);
  } else {
    // The rows' lines one by one; a stopped owner goes on after the first.
    Running status(STATUS, options);
    // Counts only lengths, newlines included: "Headset: not connected" and its newline move it on
    // by 23, and the empty first line of the waybar row by 1. The content is compared as a whole
    // after the program has ended.
    for (std::size_t at = 0; at < row.out.size();) {
      const auto line = status.read_line();
      ASSERT_TRUE(line) << "after " << row.out.substr(0, at);
      go_on();
      at += line->size();
    }
    // Sent only when as much text as the row expects has arrived, so the signal cannot cut the
    // output short.
    status.send_signal(SIGTERM);
    EXPECT_RUN(status.wait(), row.out, row.err, row.status);
  }
  go_on();
}

// Picks the way to run the row by its target. The test for the bus tools comes before the helpers
// that start a SessionBus; Uhid and Command rows need no bus and run without them.
TEST_P(Hostile, OneClearMessageAndNothingWorse) {
  const Row& row = GetParam();
  switch (row.target) {
    case Target::Settings:
    case Target::Address:
    case Target::Service:
    case Target::Hidapi: SKIP_WITHOUT_BUS_TOOLS(); return run_companion(row);
    case Target::Uhid: return run_upower(row);
    case Target::State: SKIP_WITHOUT_BUS_TOOLS(); return run_status(row);
    case Target::Command: {
      TempDir state;
      std::filesystem::create_directories(state.file("veltrac"));
      const std::string history = state.file("veltrac/history.tsv");
      if (row.make_history) row.make_history(history);
      Options options;
      options.args = row.args;
      // A row's environment replaces the default instead of adding to it, so such a row must set
      // XDG_STATE_HOME itself if it matters. The type is spelled out because a bare braced list
      // cannot be an operand of the conditional operator.
      options.env = row.env.empty() ? decltype(row.env){{"XDG_STATE_HOME", state.path()}} : row.env;
      options.timeout = 10s;
      // Here FILE stands for the history file and is replaced in the expected standard output,
      // whereas the other helpers replace it in standard error.
      EXPECT_RUN(test_support::run(STATUS, options), replaced(row.out, history), row.err,
                 row.status);
      return;
    }
  }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Hostile, testing::ValuesIn(ROWS),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
