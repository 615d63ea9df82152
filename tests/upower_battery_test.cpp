// The virtual battery's core: the report descriptor, Veltrac's lines as the
// input reports they give, the answers to the kernel's GET_REPORT and
// SET_REPORT, the uhid messages and when the device is created.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "battery.h"

namespace Veltrac::upower {
namespace {

// Each case is named by its name field.
const auto BY_NAME = [](const auto& info) { return std::string(info.param.name); };
// A case is shown by its name, in gtest's output and in ctest's test names.
template <typename Case>
void print_name(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Two upper-case digits for each byte with single spaces between them, so 1, 85, 0 gives "01 55
// 00" and no bytes give an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // Room for the space, two digits and the terminator.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", byte);
    text += digits;
  }
  return text;
}

// Written out by hand in the format of hex(), apart from the array in the code, so that a changed
// byte there shows up here. Each piece but the last ends in a space, because the comparison is on
// the whole string. Report Count 95 01 is given once and holds for the later fields, as global
// items stay in force until they are set again.
const std::string DESCRIPTOR =
    "05 0C 09 01 A1 01 "                          // Consumer Control application collection
    "85 01 "                                      // report 1
    "05 06 09 20 15 00 25 64 75 08 95 01 81 02 "  // Battery Strength, 0 to 100
    "05 85 09 44 25 01 75 01 81 02 "              // Charging, one bit
    "75 07 81 03 "                                // padding
    "05 08 09 09 75 01 91 02 "                    // the Mute LED, output
    "75 07 91 03 "                                // padding
    "C0";

TEST(UpowerBattery, ReportDescriptor) { EXPECT_EQ(hex(report_descriptor()), DESCRIPTOR); }

// A battery or charging event adds one entry to the reports, "none" while no level is known. A
// microphone event, or a line that gives no event, adds no entry at all.
struct LinesCase {
  const char* name;
  std::vector<std::string> lines;    // Veltrac's standard output, line by line
  std::vector<std::string> reports;  // the input report each battery event gives, or none
};
// GoogleTest finds this overload through the namespace of the case type, so it has to stay in the
// same namespace as the struct.
void PrintTo(const LinesCase& c, std::ostream* os) { print_name(c, os); }

// These lines announce an event and the value follows on the next line. A value line without its
// announcement gives nothing, as the case value_without_its_event checks.
const std::string BATTERY = "Received battery change event";
const std::string CHARGING = "Received charging state change event";
const std::string MIC = "Received mic state change event";

class UpowerLines : public testing::TestWithParam<LinesCase> {};

// Runs the whole path from text to report: the splitter cuts the text into lines, the reader turns
// lines into events, after() applies an event to the state and input_report() encodes the result.
TEST_P(UpowerLines, GiveTheseReports) {
  companion::EventReader reader;
  companion::LineSplitter splitter;
  State state;
  std::vector<std::string> reports;
  std::string text;
  // Each line gets its line feed, so the splitter sees finished lines, the last one included.
  for (const auto& line : GetParam().lines) text += line + "\n";
  splitter.feed(text, [&](std::string_view line, bool cut) {
    const auto event = reader.line(line, cut);
    if (!event) return;
    const auto next = after(state, *event);
    // No new state means there is nothing to report, and the old state stays in force for the next
    // event.
    if (!next) return;
    state = *next;
    const auto report = input_report(state);
    // The missing report is recorded too, so a charging event that comes before the first level
    // stays visible in the sequence.
    reports.push_back(report ? hex(*report) : "none");
  });
  EXPECT_EQ(reports, GetParam().reports);
}

// The expected level is the percentage rounded to a whole number and held within 1 to 100. 19.4 is
// 194 tenths, (194 + 5) / 10 = 19, hex 13; 19.5 gives 200 / 10 = 20, hex 14. 0.4 rounds to 0 and
// is raised to 1, while 6553.5 rounds to 6554 and is lowered to 100, hex 64. The third byte is the
// charging flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpowerLines,
    testing::Values(
        LinesCase{"battery", {BATTERY, "Battery Percentage: 85.3%"}, {"01 55 00"}},
        LinesCase{"rounded",
                  {BATTERY, "Battery Percentage: 19.4%", BATTERY, "Battery Percentage: 19.5%",
                   BATTERY, "Battery Percentage: 99.6%"},
                  {"01 13 00", "01 14 00", "01 64 00"}},
        LinesCase{"at_least_one",
                  {BATTERY, "Battery Percentage: 0.4%", BATTERY, "Battery Percentage: 0.0%"},
                  {"01 01 00", "01 01 00"}},
        LinesCase{"at_most_100",
                  {BATTERY, "Battery Percentage: 100.0%", BATTERY, "Battery Percentage: 6553.5%"},
                  {"01 64 00", "01 64 00"}},
        LinesCase{"charging_keeps_the_level",
                  {BATTERY, "Battery Percentage: 50.0%", CHARGING, "Charging: true", CHARGING,
                   "Charging: false"},
                  {"01 32 00", "01 32 01", "01 32 00"}},
        LinesCase{"charging_before_a_level",
                  {CHARGING, "Charging: true", BATTERY, "Battery Percentage: 7.0%"},
                  {"none", "01 07 01"}},
        LinesCase{"microphone_never", {MIC, "Micro actif: true", MIC, "Micro actif: false"}, {}},
        LinesCase{"the_whole_start",
                  {"VID/PID : ", "6940", "2667", "Reading from device", "Unsupported event",
                   BATTERY, "Battery Percentage: 85.3%", MIC, "Micro actif: true",
                   "Error reading from device: hidapi error: Input/output error"},
                  {"01 55 00"}},
        LinesCase{"nothing_after_the_read_failure",
                  {"Error reading from device: a", BATTERY, "Battery Percentage: 85.3%"},
                  {}},
        LinesCase{"value_without_its_event", {"Battery Percentage: 85.3%", "Charging: true"}, {}},
        LinesCase{
            "cut_value", {BATTERY, "Battery Percentage: 85.3%" + std::string(5000, ' ')}, {}}),
    BY_NAME);

// The answer's error, then its bytes.
std::string describe_reply(const uhid_event& reply) {
  // Only the first r.size bytes are shown, so a reply that carries no data must have size 0 to
  // print as [].
  const auto& r = reply.u.get_report_reply;
  return "type " + std::to_string(reply.type) + " id " + std::to_string(r.id) + " err " +
         std::to_string(r.err) + " [" + hex(std::span(r.data, r.size)) + "]";
}

// The last field is the text that describe_reply() gives for the expected answer.
struct GetReportCase {
  const char* name;
  State state;
  std::uint8_t rnum;
  std::uint8_t rtype;
  std::string reply;
};
void PrintTo(const GetReportCase& c, std::ostream* os) { print_name(c, os); }

class UpowerGetReport : public testing::TestWithParam<GetReportCase> {};

TEST_P(UpowerGetReport, AnsweredAtOnce) {
  uhid_event request;
  // Clears the whole union, so that the fields not set below have a known value.
  std::memset(&request, 0, sizeof request);
  request.type = UHID_GET_REPORT;
  // An arbitrary number that the reply has to repeat, since the kernel matches an answer to its
  // request by this ID.
  request.u.get_report.id = 4711;
  request.u.get_report.rnum = GetParam().rnum;
  request.u.get_report.rtype = GetParam().rtype;
  EXPECT_EQ(describe_reply(get_report_reply(request, GetParam().state)), GetParam().reply);
}

// Built from the header's constants, so the expected text follows them. NO_DATA uses REPLY, and
// the two are initialized in the order written, so REPLY has to come first.
const std::string REPLY = "type " + std::to_string(UHID_GET_REPORT_REPLY) + " id 4711 ";
const std::string NO_DATA = REPLY + "err " + std::to_string(EIO) + " []";

// Data comes back only when the report number is 1, the type is input and a level is known. Each
// of the other cases breaks one of these conditions and expects EIO with no bytes; a charging flag
// without a level is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpowerGetReport,
    testing::Values(
        GetReportCase{"level", {85, false}, 1, UHID_INPUT_REPORT, REPLY + "err 0 [01 55 00]"},
        GetReportCase{
            "level_charging", {100, true}, 1, UHID_INPUT_REPORT, REPLY + "err 0 [01 64 01]"},
        GetReportCase{"no_level_yet", {std::nullopt, true}, 1, UHID_INPUT_REPORT, NO_DATA},
        GetReportCase{"nothing_yet", {}, 1, UHID_INPUT_REPORT, NO_DATA},
        GetReportCase{"other_report", {85, false}, 2, UHID_INPUT_REPORT, NO_DATA},
        GetReportCase{"feature_report", {85, false}, 1, UHID_FEATURE_REPORT, NO_DATA},
        GetReportCase{"output_report", {85, false}, 1, UHID_OUTPUT_REPORT, NO_DATA}),
    BY_NAME);

TEST(UpowerMessages, Create) {
  const uhid_event event = create_event();
  const auto& create = event.u.create2;
  EXPECT_EQ(event.type, UHID_CREATE2);
  // The uhid text fields are byte arrays, hence the cast; the comparison also relies on the zero
  // byte that ends the text.
  EXPECT_STREQ(reinterpret_cast<const char*>(create.name), "Headset");
  EXPECT_STREQ(reinterpret_cast<const char*>(create.uniq), "veltrac-headset");
  EXPECT_STREQ(reinterpret_cast<const char*>(create.phys), "veltrac-upower");
  EXPECT_EQ(create.bus, 0x06);
  EXPECT_EQ(create.vendor, 0x1209u);
  EXPECT_EQ(create.product, 0x0001u);
  EXPECT_EQ(create.version, 0u);
  EXPECT_EQ(create.country, 0u);
  // Checks rd_size as well as the bytes: a wrong size would make the printed text shorter or
  // longer than the expected one.
  EXPECT_EQ(hex(std::span(create.rd_data, create.rd_size)), DESCRIPTOR);
}

TEST(UpowerMessages, InputSetReportAndDestroy) {
  // The report's bytes are its ID, the level and the charging flag; 42 is hex 2A.
  const uhid_event input = input_event({1, 42, 1});
  EXPECT_EQ(input.type, UHID_INPUT2);
  EXPECT_EQ(hex(std::span(input.u.input2.data, input.u.input2.size)), "01 2A 01");

  uhid_event request;
  std::memset(&request, 0, sizeof request);
  request.type = UHID_SET_REPORT;
  request.u.set_report.id = 9;
  request.u.set_report.rnum = 1;
  const uhid_event reply = set_report_reply(request);
  EXPECT_EQ(reply.type, UHID_SET_REPORT_REPLY);
  EXPECT_EQ(reply.u.set_report_reply.id, 9u);
  // Setting a report is refused, yet the refusal is still sent with the request's ID, so that the
  // kernel need not wait for its timeout.
  EXPECT_EQ(reply.u.set_report_reply.err, EIO);

  EXPECT_EQ(destroy_event().type, UHID_DESTROY);
}

// os_release holds the text of the file, not its path.
struct CreateCase {
  const char* name;
  Create setting;
  std::string os_release;
  bool creates;
};
void PrintTo(const CreateCase& c, std::ostream* os) { print_name(c, os); }

class UpowerCreates : public testing::TestWithParam<CreateCase> {};

TEST_P(UpowerCreates, OnThisSystem) {
  EXPECT_EQ(creates(GetParam().setting, GetParam().os_release), GetParam().creates);
}

// Several keys here resemble the ones looked up: VERSION begins like VERSION_ID, and VERSION_ID
// ends in ID. Only a match of the whole key finds the right line.
const std::string BOOKWORM =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n";
const std::string TRIXIE =
    "PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nVERSION_ID=\"13\"\nID=debian\n";

// With Auto, just the pair ID debian and VERSION_ID 12 prevents the device, quoted or not. A
// different ID, a missing VERSION_ID or an empty text lets it be created, and Always overrides
// even the Debian 12 text.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpowerCreates,
    testing::Values(
        CreateCase{"debian_12", Create::Auto, BOOKWORM, false},
        CreateCase{"debian_12_always", Create::Always, BOOKWORM, true},
        CreateCase{"debian_13", Create::Auto, TRIXIE, true},
        CreateCase{"debian_12_unquoted", Create::Auto, "ID=debian\nVERSION_ID=12\n", false},
        CreateCase{"other_system_12", Create::Auto, "ID=fedora\nVERSION_ID=12\n", true},
        CreateCase{"sid", Create::Auto, "ID=debian\nPRETTY_NAME=\"Debian sid\"\n", true},
        CreateCase{"unknown", Create::Auto, "", true}),
    BY_NAME);

// Other words, the empty one included, give no setting instead of falling back to Auto.
TEST(UpowerCreates, Setting) {
  EXPECT_EQ(create_setting("auto"), Create::Auto);
  EXPECT_EQ(create_setting("always"), Create::Always);
  EXPECT_EQ(create_setting(""), std::nullopt);
  EXPECT_EQ(create_setting("never"), std::nullopt);
}

}  // namespace
}  // namespace Veltrac::upower
