// Start-up of both programs: the banner, then a failure to initialise or to
// open the device (standard error, status 1), or the way to the read loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e.h"

namespace e2e {
namespace {

// Case types here print by their name too.
using e2e::PrintTo;

struct OpenFailure {
  const char* name;
  std::string text;  // the scenario's TEXT for hid_error(NULL)
  std::string err;   // all of standard error
};

// The rendering of the open failure on standard error, on the way from the
// stand-in's wide text to the line: none, hidapi's usual sentences, a few
// characters that are escaped, a wide text that cannot be converted, and
// one longer than any buffer. The quoted form of every character is the
// failure's unit test's.
const OpenFailure OPEN_FAILURES[] = {
    {"null_text", "null", "Error: HidApiErrorEmpty\n"},
    {"no_device", R"("No HID devices with requested VID/PID found in the system.")",
     "Error: HidApiError { message: \"No HID devices with requested VID/PID found in the system.\" "
     "}\n"},
    {"permission", R"("Failed to open a device with path '/dev/hidraw3': Permission denied")",
     "Error: HidApiError { message: \"Failed to open a device with path '/dev/hidraw3': Permission "
     "denied\" }\n"},
    {"double_quotes", R"("say \"hi\"")",
     R"(Error: HidApiError { message: "say \"hi\"" })"
     "\n"},
    {"other_controls", R"("\u{1}\u{1f}\u{7f}\u{85}")",
     R"(Error: HidApiError { message: "\u{1}\u{1f}\u{7f}\u{85}" })"
     "\n"},
    {"printable_non_ascii", R"("é ü ß 日本 😀 ~")",
     "Error: HidApiError { message: \"é ü ß 日本 😀 ~\" }\n"},
    {"grapheme_extend", R"("e\u{301}\u{300}\u{200c}")",
     R"(Error: HidApiError { message: "e\u{301}\u{300}\u{200c}" })"
     "\n"},
    {"lone_high_surrogate", R"("\u{d800}")", "Error: HidApiErrorEmpty\n"},
    {"text_of_200000_units", "\"" + LONG_TEXT_ESCAPED + "\"",
     "Error: HidApiError { message: \"" + LONG_TEXT_ESCAPED + "\" }\n"},
};

class OpenFailureTest : public testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailureTest, PrintsBannerThenErrorAndExitsOne) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] = run_scenario(program, "open fail " + GetParam().text + "\n");
    EXPECT_RUN(result, BANNER, GetParam().err, "exit 1");
    // The global error text is asked for; there is no handle to close.
    EXPECT_EQ(log, std::string(LOG_OPEN) + "hid_error null\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, OpenFailureTest, testing::ValuesIn(OPEN_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, InitFailureStopsBeforeEnumeration) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] = run_scenario(program,
                                            "init -1\n"
                                            "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b\n"
                                            "read 00 00 00 0F 00 55 03\n");
    EXPECT_RUN(result, BANNER, "Error: InitializationError\n", "exit 1");
    EXPECT_EQ(log, "hid_init\n");
  }
}

struct Enumeration {
  const char* name;
  const char* devices;  // scenario lines
  const char* log_open;
};

// Whatever the system lists, the list is freed once (and only a list that
// exists), and it does not change the run.
const Enumeration ENUMERATIONS[] = {
    {"empty_system", "", LOG_OPEN.data()},
    {"one_record_every_field",
     "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b serial=\"S123\" release=0100 "
     "manufacturer=\"Maker\" "
     "product=\"Headset\" usage_page=ff00 usage=1 interface=3 bus=1\n",
     LOG_OPEN_AFTER_LIST.data()},
    {"strings_absent", "device vid=046d pid=c077\n", LOG_OPEN_AFTER_LIST.data()},
    {"strings_unconvertible",
     "device path=\"/dev/hidraw1\" serial=\"\\u{d800}\" manufacturer=\"\\u{110000}x\" "
     "product=\"\\u{ffffffff}\" "
     "interface=-1 bus=4\n",
     LOG_OPEN_AFTER_LIST.data()},
    {"strings_empty_and_wide",
     "device path=\"\" serial=\"\" manufacturer=\"Société\" product=\"😀\\u{301}\"\n",
     LOG_OPEN_AFTER_LIST.data()},
    {"several_records",
     "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b interface=0 bus=1\n"
     "device path=\"/dev/hidraw1\" vid=1b1c pid=0a6b interface=3 bus=1\n"
     "device path=\"/dev/hidraw2\" vid=046d pid=c52b serial=null bus=5\n",
     LOG_OPEN_AFTER_LIST.data()},
    {"non_ascii_path_and_negative_bus",
     "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b serial=\"\\u{d800}\" manufacturer=null "
     "product=\"Headset \\u{e9}\" "
     "interface=3 bus=1\n"
     "device path=\"/dev/hidraw\\u{e9}\" vid=1b1c pid=0a6c serial=null manufacturer=\"M\" "
     "product=null interface=-1 "
     "bus=-2\n",
     LOG_OPEN_AFTER_LIST.data()},
};

class EnumerationTest : public testing::TestWithParam<Enumeration> {};

TEST_P(EnumerationTest, ListIsCopiedAndFreedBeforeTheOpen) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto [result, log] =
        run_scenario(program, std::string(GetParam().devices) + std::string(READ_FAILS));
    EXPECT_RUN(result, OPENED + std::string(IO_ERROR_LINE), "", "exit 0");
    EXPECT_EQ(log, std::string(GetParam().log_open) + std::string(LOG_READ_FAILED));
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, EnumerationTest, testing::ValuesIn(ENUMERATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, ArgumentsAreIgnored) {
  const std::string scenario = "read 00 00 00 10 00 01 00\n" + std::string(READ_FAILS);
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const auto plain = run_scenario(program, scenario);
    Options with_args;
    with_args.args = {"--help", "-v", "extra argument", "", "--trace"};
    const auto given = run_scenario(program, scenario, with_args);
    EXPECT_RUN(given.result, plain.result.out, plain.result.err, plain.result.status());
    EXPECT_EQ(given.log, plain.log);
    EXPECT_EQ(given.log, log_of_run(1));
  }
  // And open failures are unaffected too.
  Options with_args;
  with_args.args = {"-h"};
  const auto failed = run_scenario(MONITOR, "open fail null\n", with_args);
  EXPECT_RUN(failed.result, BANNER, "Error: HidApiErrorEmpty\n", "exit 1");
}

// The real hidapi on a system without the headset.
// A HID device of the headset's IDs on this machine: sysfs names each one
// BUS:VENDOR:PRODUCT.NUMBER.
bool headset_present() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/hid/devices", error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.find(":1B1C:0A6B.") == 4) return true;
  }
  return false;
}

TEST(StartupTest, RealHidapiReportsTheMissingDevice) {
  if (headset_present()) GTEST_SKIP() << "the headset is plugged in";
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    Options options;
    options.unset_env = {"LD_PRELOAD", "FAKE_HIDAPI_SCENARIO", "FAKE_HIDAPI_LOG"};
    const auto result = test_support::run(program.path, options);
    EXPECT_RUN(result, BANNER,
               "Error: HidApiError { message: \"No HID devices with requested VID/PID found in the "
               "system.\" }\n",
               "exit 1");
  }
}

}  // namespace
}  // namespace e2e
