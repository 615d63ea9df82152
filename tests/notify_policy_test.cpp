// The companion's policy: which line sequences give which notifications.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "policy.h"

namespace Veltrac::notify {
namespace {

using companion::LineSplitter;

// "[slot] summary | body | urgency icon category [transient]": every
// field, readable.
std::string describe(const Notification& n) {
  // The names are picked by the enumerator's number, so both tables keep the order of Slot and
  // Urgency. An enumerator added there needs a name here, or the index runs past the end.
  static const char* const slots[] = {"none", "battery", "charging", "microphone"};
  static const char* const urgencies[] = {"low", "normal", "critical"};
  // An empty body leaves two spaces between its bars, which is why some expected texts below hold
  // a gap, as in "Charging |  | low".
  return std::string("[") + slots[static_cast<int>(n.slot)] + "] " + n.summary + " | " + n.body +
         " | " + urgencies[static_cast<int>(n.urgency)] + " " + n.icon + " " + n.category +
         (n.transient ? " transient" : "");
}

// What the companion makes of a warning that no longer holds.
const std::string CLOSED = "[battery] closed";

// One run as the policy sees it, and what must come of it. The members a case leaves out mean no
// error lines, no exit and no notification, so a case that ends after its lines checks that they
// give nothing.
struct PolicyCase {
  const char* name;
  std::vector<std::string> out;  // Veltrac's standard output, line by line
  std::vector<std::string> err = {};
  // Without a value exited() is not called and the run counts as still going on, which is not the
  // same as status 0.
  std::optional<int> status = std::nullopt;  // Veltrac's exit status, after the lines
  std::vector<std::string> expected = {};
};

// The notifications, and the close of a battery warning given since the
// last close once it no longer holds, before the notification of the same
// line, as the companion sends them.
std::vector<std::string> notifications(const PolicyCase& c) {
  // Each case gets a new Policy, so no threshold already passed and no charging state carries over
  // from the case before.
  Policy policy;
  std::vector<std::string> got;
  // True from a battery notification until its close is recorded. Warnings that follow one
  // another, such as 19.5% and then 9.5%, share one close.
  bool warned = false;
  // Runs once the policy has taken the line, so battery_warning_holds() answers for the state
  // after it. The close is looked for before the notification is added: "Charging: true" after a
  // warning gives CLOSED, then CHARGING.
  auto add = [&](const std::optional<Notification>& n) {
    if (warned && !policy.battery_warning_holds()) {
      got.push_back(CLOSED);
      warned = false;
    }
    if (n) got.push_back(describe(*n));
    // Set after the check above, so a first warning is asked about from the next line on and not
    // in the call that brings it.
    if (n && n->slot == Slot::Battery) warned = true;
  };
  // All of standard output goes in before standard error, so a case cannot interleave the two.
  // Error lines do not pass through add; what they lead to shows at the exit.
  for (const auto& line : c.out) add(policy.output_line(line));
  for (const auto& line : c.err) policy.error_line(line);
  // The exit goes through add even if it gives no notification, since it can end a warning: after
  // 4.0% and status 1 with no error line, CLOSED is all that follows.
  if (c.status) add(policy.exited(*c.status));
  return got;
}

// Each level becomes two lines, because a value counts only right after its event line. The level
// is text put in as it stands, so battery({"5%"}) makes the malformed value "5%%".
std::vector<std::string> battery(std::initializer_list<const char*> levels) {
  std::vector<std::string> lines;
  for (const char* level : levels) {
    lines.emplace_back("Received battery change event");
    lines.push_back(std::string("Battery Percentage: ") + level + "%");
  }
  return lines;
}

// Appends b to a. The left list is taken by value, so a chain that begins with START works on a
// copy and leaves the constant as it was.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The last line is the one from which the headset counts as connected. A case of a failed open,
// such as "no headset", stops at the three lines before it.
const std::vector<std::string> START = {"VID/PID : ", "6940", "2667", "Reading from device"};
const std::vector<std::string> CHARGING_ON = {"Received charging state change event",
                                              "Charging: true"};
const std::vector<std::string> CHARGING_OFF = {"Received charging state change event",
                                               "Charging: false"};
const std::vector<std::string> MIC_ON = {"Received mic state change event", "Micro actif: true"};
const std::vector<std::string> MIC_OFF = {"Received mic state change event", "Micro actif: false"};
// The notification also depends on the exit: with status 0 this line leads to DISCONNECTED, with
// status 101 to nothing. The connected state ends at this line already, before any exit.
const std::vector<std::string> UNPLUG = {
    "Error reading from device: hidapi error: Input/output error"};

// The level is given with its percent sign, as the body shows it. This is the form for the
// thresholds at 20 and 10, so low("19.5%") and low("9.5%") differ in the body alone.
std::string low(const char* level) {
  return std::string("[battery] Headset battery low | ") + level + " | normal battery-low device";
}
// The form for the threshold at 5. A first level of 4.5 passes all three thresholds at once and
// gives this one warning, not three.
std::string critical(const char* level) {
  return std::string("[battery] Headset battery low | ") + level +
         " | critical battery-caution device";
}
const std::string CHARGING = "[charging] Charging |  | low battery-good-charging device";
const std::string NOT_CHARGING = "[charging] Not charging |  | low battery device";
// The two microphone texts are the transient ones, and every event gives one: two "Micro actif:
// true" events in a row expect this text twice, where a repeated charging state gives nothing.
const std::string MICROPHONE_ON =
    "[microphone] Microphone on |  | low microphone-sensitivity-high device transient";
const std::string MICROPHONE_MUTED =
    "[microphone] Microphone muted |  | low microphone-sensitivity-muted device transient";
// The slot is "none", as for a failed open: the notification belongs to none of the three named
// slots.
const std::string DISCONNECTED =
    "[none] Headset disconnected |  | low dialog-information device.removed";
std::string cannot_open(const std::string& body) {
  return "[none] Cannot open the headset | " + body + " | normal dialog-error device.error";
}
// The policy gives this text in place of hidapi's message. A failure it has no words of its own
// for, such as "No such device", shows the message itself.
const std::string PERMISSION_BODY =
    "Permission denied: the headset can be opened only by the user of an active local session. "
    "See the manual page Veltrac-notify(1).";

TEST(NotifyPolicy, LineSequences) {
  // The members are given by position: lines, error lines, status, expected. An empty pair of
  // braces in the third place means no exit, not status 0.
  const std::vector<PolicyCase> cases = {
      {"a whole session",
       START + battery({"25.0", "19.5", "19.0", "9.5", "4.5"}) + CHARGING_ON +
           battery({"30.0", "18.0"}) + CHARGING_OFF + CHARGING_ON + MIC_OFF + MIC_ON +
           std::vector<std::string>{"Unsupported event"} + UNPLUG,
       {},
       0,
       {low("19.5%"), low("9.5%"), critical("4.5%"), CLOSED, CHARGING, NOT_CHARGING, CHARGING,
        MICROPHONE_MUTED, MICROPHONE_ON, DISCONNECTED}},

      // Battery thresholds: reached at or below, once until seen above again.
      {"first known level below every threshold",
       battery({"4.5", "3.0", "0.0"}),
       {},
       {},
       {critical("4.5%")}},
      {"first known level at 20 exactly", battery({"20.0", "20.0"}), {}, {}, {low("20.0%")}},
      {"just above each threshold",
       battery({"20.1", "10.1", "5.1", "5.1"}),
       {},
       {},
       {low("10.1%"), low("5.1%")}},
      {"each threshold exactly",
       battery({"25.0", "20.0", "10.0", "5.0"}),
       {},
       {},
       {low("20.0%"), low("10.0%"), critical("5.0%")}},
      {"falling past two thresholds at once", battery({"50.0", "9.9"}), {}, {}, {low("9.9%")}},
      {"rising levels give nothing",
       battery({"4.5", "8.0", "12.0", "19.0", "21.0"}),
       {},
       {},
       {critical("4.5%")}},
      {"re-armed above a threshold only",
       battery({"9.0", "10.5", "9.5", "20.5", "19.5"}),
       {},
       {},
       {low("9.0%"), low("9.5%"), low("19.5%")}},
      {"levels above 100 pass",
       battery({"100.0", "150.0", "6553.5", "0.5"}),
       {},
       {},
       {critical("0.5%")}},

      // While the headset charges a warning does not hold: it goes, none
      // comes, and a threshold passed meanwhile warns once the charger is
      // gone. Levels re-arm as ever.
      {"charging closes the warning, and only charging",
       START + battery({"15.0"}) + CHARGING_OFF + MIC_OFF + CHARGING_ON + CHARGING_ON,
       {},
       {},
       {low("15.0%"), NOT_CHARGING, MICROPHONE_MUTED, CLOSED, CHARGING}},
      {"no warning while charging, one after it",
       START + CHARGING_ON + battery({"30.0", "18.0", "9.0"}) + CHARGING_OFF + battery({"8.5"}),
       {},
       {},
       {CHARGING, NOT_CHARGING, low("8.5%")}},
      {"a charger unplugged below the last threshold gives nothing more",
       START + battery({"4.5"}) + CHARGING_ON + battery({"4.6"}) + CHARGING_OFF + battery({"4.5"}),
       {},
       {},
       {critical("4.5%"), CLOSED, CHARGING, NOT_CHARGING}},
      {"the unplug closes the warning before its own notification",
       START + battery({"15.0"}) + UNPLUG,
       {},
       0,
       {low("15.0%"), CLOSED, DISCONNECTED}},
      {"any end of the run closes it", START + battery({"4.0"}), {}, 1, {critical("4.0%"), CLOSED}},

      // Charging: a change of state, the first one included.
      {"charging changes only",
       CHARGING_OFF + CHARGING_OFF + CHARGING_ON + CHARGING_ON + CHARGING_OFF,
       {},
       {},
       {NOT_CHARGING, CHARGING, NOT_CHARGING}},
      // Microphone: every event.
      {"every microphone event",
       MIC_ON + MIC_ON + MIC_OFF,
       {},
       {},
       {MICROPHONE_ON, MICROPHONE_ON, MICROPHONE_MUTED}},

      // The end of a run.
      {"unplugged", START + UNPLUG, {}, 0, {DISCONNECTED}},
      {"read failure with another text",
       START + std::vector<std::string>{"Error reading from device: x"},
       {},
       0,
       {DISCONNECTED}},
      {"status 0 without the read failure", START, {}, 0},
      {"read failure, then standard output failed",
       START + UNPLUG,
       {"failed printing to stdout: Broken pipe"},
       101},
      // A failure text may hold newlines: nothing after it is an event.
      {"lines after the read failure",
       START + UNPLUG + battery({"1.0"}) + MIC_ON + std::vector<std::string>{"something else"},
       {},
       0,
       {DISCONNECTED}},
      {"no headset",
       {"VID/PID : ", "6940", "2667"},
       {R"(Error: HidApiError { message: "No HID devices with requested VID/PID found in the system." })"},
       1,
       {cannot_open("The headset is not plugged in.")}},
      {"permission denied",
       {"VID/PID : ", "6940", "2667"},
       {R"(Error: HidApiError { message: "Failed to open a device with path '/dev/hidraw3': Permission denied" })"},
       1,
       {cannot_open(PERMISSION_BODY)}},
      {"another open failure",
       {},
       {R"(Error: HidApiError { message: "Failed to open a device with path '/dev/hidraw3': No such device" })"},
       1,
       {cannot_open("Failed to open a device with path '/dev/hidraw3': No such device")}},
      {"hidapi not initialised",
       {},
       {"Error: InitializationError"},
       1,
       {cannot_open("hidapi could not be initialised.")}},
      {"hidapi without a text",
       {},
       {"Error: HidApiErrorEmpty"},
       1,
       {cannot_open("hidapi gave no reason.")}},
      {"an error text of another form",
       {},
       {"Error: Something { else }"},
       1,
       {cannot_open("Something { else }")}},
      {"status 1 without an error line", {}, {}, 1},
      {"an error line, but status 0", {}, {"Error: InitializationError"}, 0},
      {"another stderr line", {}, {"warning: Error: x"}, 1},

      // Lines Veltrac does not print, or not in this order.
      {"value line without its event line",
       {"Battery Percentage: 5.0%", "Charging: true", "Micro actif: true"}},
      {"value line after another line",
       {"Received battery change event", "Unsupported event", "Battery Percentage: 5.0%"}},
      {"value line of another event",
       {"Received battery change event", "Charging: true", "Received charging state change event",
        "Battery Percentage: 5.0%", "Received mic state change event", "Charging: true"}},
      {"malformed battery values",
       {"Received battery change event", "Battery Percentage: 5.0",
        "Received battery change event", "Battery Percentage: 5%",
        "Received battery change event", "Battery Percentage: .5%",
        "Received battery change event", "Battery Percentage: 1.05%",
        "Received battery change event", "Battery Percentage: -1.0%",
        "Received battery change event", "Battery Percentage: +1.0%",
        "Received battery change event", "Battery Percentage: 1.x%",
        "Received battery change event", "Battery Percentage: 1.0% ",
        "Received battery change event", "Battery Percentage:  1.0%",
        "Received battery change event", "Battery Percentage: 123456.0%",
        "Received battery change event", "Battery Percentage: 99999999999999999999.0%",
        "Received battery change event", "Battery Percentage: %",
        "Received battery change event", "Battery Percentage: "}},
      {"malformed states",
       {"Received charging state change event", "Charging: TRUE",
        "Received charging state change event", "Charging: true ",
        "Received mic state change event", "Micro actif: 1", "Received mic state change event",
        "Micro actif:true"}},
      {"the event line twice, then the value",
       battery({"50.0"}) + std::vector<std::string>{"Received battery change event",
                                                    "Received battery change event",
                                                    "Battery Percentage: 4.0%"},
       {},
       {},
       {critical("4.0%")}},
      {"the trace build's byte lines between the reports",
       {"0F coucou", "", "check one two one two", "Received battery change event",
        "Battery Percentage: 4.0%"},
       {},
       {},
       {critical("4.0%")}},
      {"empty and odd lines",
       {"", "\r", std::string(1, '\0'), "Received battery change event\r",
        "Battery Percentage: 4.0%"}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(notifications(c), c.expected) << c.name;
}

// The lines, a cut one marked " [cut]".
std::vector<std::string> split(const std::vector<std::string>& chunks, bool finish = true) {
  // Each chunk stands for one read. With finish false the input counts as still open, so a line
  // without its newline is not handed over.
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto add = [&](std::string_view line, bool cut) {
    // The view is copied into a string at once, so the result does not depend on how long the view
    // stays valid.
    lines.push_back(std::string(line) + (cut ? " [cut]" : ""));
  };
  for (const auto& chunk : chunks) splitter.feed(chunk, add);
  if (finish) splitter.finish(add);
  return lines;
}

TEST(NotifyLineSplitter, LinesAcrossReads) {
  EXPECT_EQ(split({"a\nb\n"}), (std::vector<std::string>{"a", "b"}));
  // Lines do not depend on where the reads fall: one is joined from three chunks, and the third
  // chunk also starts the next line.
  EXPECT_EQ(split({"Recei", "ved battery", " change event\nBat", "tery\n"}),
            (std::vector<std::string>{"Received battery change event", "Battery"}));
  // An empty line is a line too, even when one read holds nothing but newlines.
  EXPECT_EQ(split({"\n\n", "x\n"}), (std::vector<std::string>{"", "", "x"}));
  EXPECT_EQ(split({"last without newline"}), (std::vector<std::string>{"last without newline"}));
  EXPECT_EQ(split({"a\nunfinished"}, false), (std::vector<std::string>{"a"}));
  // With no input, finish has nothing pending and must not invent an empty line.
  EXPECT_EQ(split({}), (std::vector<std::string>{}));
}

TEST(NotifyLineSplitter, OverlongLineKeptCut) {
  const std::string longest(LineSplitter::MAX_LINE, 'x');
  // A line of exactly MAX_LINE bytes still fits; the cut begins with one byte more.
  EXPECT_EQ(split({longest + "\n"}), (std::vector<std::string>{longest}));
  // What exceeds the limit is dropped up to the newline, so the "y" is gone and "after" starts a
  // line of its own.
  EXPECT_EQ(split({longest, "y\nafter\n"}),
            (std::vector<std::string>{longest + " [cut]", "after"}));
  // The first MAX_LINE bytes are kept across chunks: the "a" takes one place, so one "x" fewer
  // remains.
  EXPECT_EQ(split({"a", longest, "\n", "b\n"}),
            (std::vector<std::string>{"a" + longest.substr(1) + " [cut]", "b"}));
  // finish keeps the cut mark on an overlong line that never got its newline.
  EXPECT_EQ(split({longest + "y"}), (std::vector<std::string>{longest + " [cut]"}));
}

// A failure line far longer than what is kept: its reason is shown cut, on a
// character's boundary, and a cut line is never an event's value.
TEST(NotifyPolicy, CutLines) {
  // "é" is two bytes, and 31 bytes come before the text: the kept prefix
  // ends in the middle of one.
  const std::string prefix = "Error: HidApiError { message: \"";
  // Longer than MAX_LINE by itself, so the closing quote and brace are cut off and the policy must
  // find the reason in a line without its end.
  std::string text;
  while (text.size() < 200000) text += "é";
  LineSplitter splitter;
  Policy policy;
  splitter.feed(prefix + text + "\" }\n",
                [&](std::string_view line, bool cut) { policy.error_line(line, cut); });
  const auto notification = policy.exited(1);
  ASSERT_TRUE(notification);
  // One byte less than the room after the prefix, for the half character dropped. Were MAX_LINE
  // 100, 69 bytes of text would be kept, 34 whole characters and a half, and 68 would show. The
  // subtraction fits only an even MAX_LINE.
  EXPECT_EQ(notification->body, text.substr(0, LineSplitter::MAX_LINE - prefix.size() - 1) + "…");

  // The value is well formed and below every threshold, so the cut flag alone keeps it from giving
  // a warning.
  Policy battery;
  EXPECT_FALSE(battery.output_line("Received battery change event"));
  EXPECT_FALSE(battery.output_line("Battery Percentage: 1.0%", true));
}

// The headset's state the lines tell: "connected" from "Reading from device"
// to the run's end, and each value as the last valid line gave it.
TEST(NotifyPolicy, HeadsetState) {
  // The expected state is given by position: connected, battery in tenths, charging, microphone,
  // and two members that stay empty in these cases.
  struct Case {
    const char* name;
    std::vector<std::string> out;
    std::optional<int> status;
    HeadsetState expected;
  };
  // A later value replaces the earlier one: 25.0 and then 19.5 leave 195, and charging on and then
  // off leaves false. The end of the connection clears only the first member; the 45 tenths of
  // "unplugged" and the charging state of "ended" remain.
  const Case cases[] = {
      {"nothing yet", {}, {}, {}},
      {"opened", START, {}, {true, {}, {}, {}, {}, {}}},
      {"every value",
       START + battery({"25.0", "19.5"}) + CHARGING_ON + CHARGING_OFF + MIC_ON,
       {},
       {true, 195, false, true, {}, {}}},
      {"a value line without its event, and a bad value",
       START + std::vector<std::string>{"Battery Percentage: 5.0%"} + battery({"5%"}) + MIC_OFF,
       {},
       {true, {}, {}, false, {}, {}}},
      {"unplugged", START + battery({"4.5"}) + UNPLUG, {}, {false, 45, {}, {}, {}, {}}},
      {"ended", START + CHARGING_ON, 0, {false, {}, true, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy policy;
    for (const auto& line : c.out) policy.output_line(line);
    // Without a status the state is read in the middle of the run, so "unplugged" shows what the
    // failure line does before the exit.
    if (c.status) policy.exited(*c.status);
    EXPECT_EQ(policy.state(), c.expected);
  }
}

TEST(NotifyPolicy, EscapeMarkup) {
  // The ampersand of an entity already in the text is escaped again, so the reader sees the text
  // as it was written. Ampersands have to be handled before or together with the angle brackets,
  // or the new entities would be escaped a second time. Quotes stay as they are.
  EXPECT_EQ(escape_markup("<b>x</b> &amp; <a href='y'>"),
            "&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;a href='y'&gt;");
  EXPECT_EQ(escape_markup("plain \"text\""), "plain \"text\"");
}

}  // namespace
}  // namespace Veltrac::notify
