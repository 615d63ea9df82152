// The companions' own lines on a standard error that is the journal's
// stream (JOURNAL_STREAM names its device and inode, as systemd sets it):
// each warning and error begins with its priority ("<4>", "<3>", "<6>"
// for the rest), while Veltrac's own lines pass through as it printed them;
// on a file that JOURNAL_STREAM does not name, or a pipe, the same lines
// are plain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace e2e {
namespace {

const Program NOTIFY_PROGRAM{"Veltrac-notify", VELTRAC_NOTIFY_PROGRAM, false};
const Program STATUS_PROGRAM{"Veltrac-status", VELTRAC_STATUS_PROGRAM, false};
const Program UPOWER_PROGRAM{"Veltrac-upower", VELTRAC_UPOWER_PROGRAM, false};

// Gives a file's identity in the form JOURNAL_STREAM carries: device, colon and inode, both in
// decimal, so device 2049 and inode 77 give "2049:77". The file must exist first. A failed stat
// gives "?", which names no file, so a round meant as the journal's would then expect prefixes
// that cannot come.
std::string device_and_inode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "?";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// "{E}", "{W}" and "{I}" in an expected text: the priorities' prefixes, or
// nothing.
std::string with_priorities(std::string text, bool journal) {
  // The first entry is spelled out as a std::pair because the loop takes its element type from it;
  // the braced entries after it are converted to that type.
  for (const auto& [mark, prefix] : {std::pair{"{E}", "<3>"}, {"{W}", "<4>"}, {"{I}", "<6>"}}) {
    // The search resumes at the place just replaced, not after it, so when a mark is dropped the
    // text that moves into its place is looked at too. It ends because no prefix contains a mark.
    // "{W}a\n{E}b" becomes "<4>a\n<3>b" for the journal and "a\nb" otherwise.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, 3, journal ? prefix : "");
  }
  return text;
}

TEST(CompanionJournal, PrioritiesOnTheJournalsStreamOnly) {
  const TempDir dir;
  // Nothing creates this file in the temporary directory, so opening it fails with "No such file
  // or directory", the reason the upower case expects.
  const std::string missing = dir.file("no-uhid");
  const std::string refused = "open fail \"gone\"\n";
  const std::string battery = "open ok\n" + battery_report(195) + "\n" + UNPLUG + "\n";
  // Veltrac's own line for the refused open, which no prefix may touch.
  const std::string veltrac_err = run_scenario(MONITOR, refused).result.err;
  // This text is spliced into expected outputs below. Were it empty, those cases would still match
  // but no longer show that Veltrac's own line passes without a prefix.
  ASSERT_FALSE(veltrac_err.empty());
  const std::string no_bus =
      "{W}Veltrac-notify: cannot send a desktop notification (no session bus: No such file or "
      "directory); the output goes on unchanged, and later events try again\n";
  // One row holds one expected text for all three kinds of standard error; only its marks are
  // turned into prefixes or dropped, so a row needs no variant per stream.
  struct Case {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::string scenario;
    std::string settings;  // the user's settings file, when not empty
    std::string err;
    std::string status;
    bool full_stdout = false;  // the companion's own standard output fails
  };
  const Case cases[] = {
      {"a warning after Veltrac's own line",
       NOTIFY_PROGRAM,
       {},
       refused,
       "",
       veltrac_err + no_bus,
       "exit 1"},
      {"the settings' warnings",
       NOTIFY_PROGRAM,
       {},
       refused,
       "charging = off\nvolume = 3\n",
       "{W}Veltrac-notify: " + dir.file("config/veltrac/notify.conf") +
           ":1: bad value 'off' for charging (yes or no); its default is kept\n"
           "{W}Veltrac-notify: " +
           dir.file("config/veltrac/notify.conf") + ":2: unknown key 'volume'; it is ignored\n" +
           veltrac_err + no_bus,
       "exit 1"},
      {"a refused command line",
       NOTIFY_PROGRAM,
       {"--bogus"},
       refused,
       "",
       "{E}Veltrac-notify: unknown option '--bogus'; try 'Veltrac-notify --help'\n",
       "exit 2"},
      {"the companion's own standard output failing",
       NOTIFY_PROGRAM,
       {},
       battery,
       "",
       "{E}failed printing to stdout: No space left on device\n",
       "exit 101",
       true},
      {"the battery device's warning",
       UPOWER_PROGRAM,
       {"--create=always", "--uhid=" + missing},
       battery,
       "",
       "{W}Veltrac-upower: cannot create the battery device (" + missing +
           ": No such file or directory); the output goes on unchanged, and later events try "
           "again\n",
       "exit 0"},
      {"no bus to follow",
       STATUS_PROGRAM,
       {"--follow"},
       battery,
       "",
       "{E}Veltrac-status: no session bus: No such file or directory\n",
       "exit 1"},
      {"a refused mode",
       STATUS_PROGRAM,
       {"--waybar", "--json"},
       battery,
       "",
       "{E}Veltrac-status: --waybar follows in JSON of its own; try 'Veltrac-status --help'\n",
       "exit 2"},
  };
  // Journal and OtherFile both write to the same kind of file and differ only in which file
  // JOURNAL_STREAM names. Pipe leaves the variable unset.
  enum class Stderr { Journal, OtherFile, Pipe };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one directory, so the settings written for one must go before the next, or
    // its warnings would turn up there too.
    std::filesystem::remove_all(dir.file("config"));
    if (!c.settings.empty()) {
      std::filesystem::create_directories(dir.file("config/veltrac"));
      test_support::write_file(dir.file("config/veltrac/notify.conf"), c.settings);
    }
    for (const Stderr to : {Stderr::Journal, Stderr::OtherFile, Stderr::Pipe}) {
      SCOPED_TRACE(to == Stderr::Journal     ? "the journal's stream"
                   : to == Stderr::OtherFile ? "a file not named"
                                             : "a pipe");
      const std::string err_file = dir.file("stderr");
      const std::string other_file = dir.file("other");
      // Both files must exist before device_and_inode looks at them, and existing side by side
      // they have different inodes, which the OtherFile round relies on.
      test_support::write_file(err_file, "");
      test_support::write_file(other_file, "");
      Options options = with_args(c.args);
      // The caller's own bus or journal stream must not leak in. In the file rounds JOURNAL_STREAM
      // is both unset here and set below, so the test needs the set value to win.
      options.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "JOURNAL_STREAM"};
      // No bus socket is made in this runtime directory, which gives the expected "no session bus:
      // No such file or directory".
      options.env = {{"XDG_RUNTIME_DIR", dir.path()}, {"XDG_CONFIG_HOME", dir.file("config")}};
      if (c.full_stdout) options.out = Stream::dev_full();
      if (to != Stderr::Pipe) {
        options.err = Stream::file(err_file);
        options.env.emplace_back("JOURNAL_STREAM",
                                 device_and_inode(to == Stderr::Journal ? err_file : other_file));
      }
      const Outcome outcome = run_scenario(c.program, c.scenario, options);
      // With standard error sent to a file, the companion's lines are read back from that file;
      // only the pipe round takes them from the run's result.
      const std::string err =
          to == Stderr::Pipe ? outcome.result.err : test_support::read_file(err_file);
      EXPECT_EQ(err, with_priorities(c.err, to == Stderr::Journal));
      EXPECT_EQ(outcome.result.status(), c.status);
      EXPECT_TRUE(wrapper_clean(outcome.result)) << *outcome.result.wrapper_log;
    }
  }
}

}  // namespace
}  // namespace e2e
