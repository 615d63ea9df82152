// The companions' command lines, on the built programs: the help, the
// version and every kind of error end the program before it runs anything
// (the stand-in hidapi is never called), with all of stdout, stderr and the
// status compared; and the same run written each way an option can be.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"

namespace e2e {
namespace {

struct Companion {
  std::string name;
  std::string path;
};
const Companion NOTIFY_PROGRAM{"Veltrac-notify", VELTRAC_NOTIFY_PROGRAM};
const Companion STATUS_PROGRAM{"Veltrac-status", VELTRAC_STATUS_PROGRAM};
const Companion UPOWER_PROGRAM{"Veltrac-upower", VELTRAC_UPOWER_PROGRAM};
// Copies the three above, so it has to stay below them: globals of one source file are initialized
// in the order they are written.
const Companion COMPANIONS[] = {NOTIFY_PROGRAM, STATUS_PROGRAM, UPOWER_PROGRAM};

// Stands for the program's --help text in a case's stdout.
const std::string HELP = "(help)";

// A run with no session bus to find, against a headset that would be read.
Options quiet(std::vector<std::string> args, const TempDir& runtime) {
  // A session bus can be found through its address variable or through a socket in the runtime
  // directory, so the first is unset and the second points to a directory where the test puts no
  // socket. runtime must outlive the run.
  Options options = with_args(std::move(args));
  options.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
  options.env = {{"XDG_RUNTIME_DIR", runtime.path()}};
  return options;
}

TEST(CompanionCommandLine, EndsBeforeRunning) {
  const TempDir runtime;
  std::map<std::string, std::string> help;
  for (const Companion& program : COMPANIONS) {
    SCOPED_TRACE(program.name);
    const auto result = test_support::run(program.path, with_args({"--help"}));
    EXPECT_EQ(result.status(), "exit 0");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Usage: " + program.name + " [--")) << result.out;
    EXPECT_NE(result.out.find("\n  -h, --help "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n  -V, --version "), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with(".\n") || result.out.ends_with("version\n")) << result.out;
    help[program.name] = result.out;
  }

  struct Case {
    std::vector<std::string> args;
    std::string out;  // HELP for the program's help
    std::string err;  // without its "PROGRAM: " and "; try 'PROGRAM --help'\n"
    // 0 for help and version, 2 for a command line that is refused. That keeps a refusal apart
    // from the 1 with which Veltrac-status reports a headset that is not connected.
    int status;
  };
  // Arguments are judged from left to right: --help before --bogus prints the help, --bogus=1
  // before -h is an error. After -- even -h is an operand, and these programs accept none.
  const std::vector<Case> every = {
      {{"-h"}, HELP, "", 0},
      {{"--he"}, HELP, "", 0},
      {{"-hV"}, HELP, "", 0},
      {{"--help", "--bogus", "x"}, HELP, "", 0},
      {{"-V"}, "VERSION", "", 0},
      {{"--version"}, "VERSION", "", 0},
      {{"--bogus"}, "", "unknown option '--bogus'", 2},
      {{"--bogus=1", "-h"}, "", "unknown option '--bogus'", 2},
      {{"-x"}, "", "unknown option '-x'", 2},
      {{"--help=yes"}, "", "--help takes no value", 2},
      {{"--version=1"}, "", "--version takes no value", 2},
      {{"extra"}, "", "unexpected argument 'extra'", 2},
      {{""}, "", "unexpected argument ''", 2},
      {{"--", "-h"}, "", "unexpected argument '-h'", 2},
  };
  // --create is unknown to Veltrac-notify and --follow-seat to Veltrac-upower. Values are
  // case-sensitive, and an error names the option in full even if it was shortened: --cr=Always is
  // reported for --create. Only one word is taken as a value, so the auto after --create always is
  // left over as an argument.
  const std::map<std::string, std::vector<Case>> own = {
      {NOTIFY_PROGRAM.name,
       {
           {{"--follow-seat=yes"}, "", "--follow-seat takes no value", 2},
           {{"--follow-seat", "x"}, "", "unexpected argument 'x'", 2},
           {{"--follow-seat", "--", "x"}, "", "unexpected argument 'x'", 2},
           {{"--follow-seat", "--create=always"}, "", "unknown option '--create'", 2},
       }},
      {STATUS_PROGRAM.name,
       {
           {{"--json=yes"}, "", "--json takes no value", 2},
           {{"--follow", "now"}, "", "unexpected argument 'now'", 2},
           {{"--waybar", "--json"}, "", "--waybar follows in JSON of its own", 2},
           {{"--follow", "--waybar"}, "", "--waybar follows in JSON of its own", 2},
       }},
      {UPOWER_PROGRAM.name,
       {
           {{"--create"}, "", "--create needs a value (auto or always)", 2},
           {{"--create", "never"}, "", "bad value 'never' for --create (auto or always)", 2},
           {{"--create=never"}, "", "bad value 'never' for --create (auto or always)", 2},
           {{"--cr=Always"}, "", "bad value 'Always' for --create (auto or always)", 2},
           {{"--create="}, "", "bad value '' for --create (auto or always)", 2},
           {{"--create=always", "--uhid"}, "", "--uhid needs a value (a path)", 2},
           {{"--uhid="}, "", "bad value '' for --uhid (a path)", 2},
           {{"--create", "always", "auto"}, "", "unexpected argument 'auto'", 2},
           {{"--follow-seat"}, "", "unknown option '--follow-seat'", 2},
       }},
  };
  for (const Companion& program : COMPANIONS) {
    std::vector<Case> cases = every;
    // at throws for a name without an entry, so a program added to COMPANIONS needs its list in
    // own, if only an empty one.
    cases.insert(cases.end(), own.at(program.name).begin(), own.at(program.name).end());
    for (const Case& c : cases) {
      std::string shown = program.name;
      for (const std::string& argument : c.args) shown += " '" + argument + "'";
      SCOPED_TRACE(shown);
      const std::string out = c.out == HELP        ? help[program.name]
                              : c.out == "VERSION" ? program.name + " " VELTRAC_VERSION "\n"
                                                   : c.out;
      const std::string err =
          c.err.empty() ? ""
                        : program.name + ": " + c.err + "; try '" + program.name + " --help'\n";
      const Outcome outcome =
          run_scenario({program.name, program.path, false}, "open ok\nread 00 00 00 0F 00 55 03\n",
                       quiet(c.args, runtime));
      EXPECT_RUN(outcome.result, out, err, "exit " + std::to_string(c.status));
      EXPECT_EQ(outcome.log, "") << "it ran Veltrac";
    }
  }
}

// Each way of writing the same options gives the same run: a value after
// the option or after "=", a name begun, "--" at the end.
TEST(CompanionCommandLine, TheSameRunWrittenEachWay) {
  const TempDir runtime;
  // Never created, so using it fails with No such file or directory. The message quotes the path,
  // which shows that each spelling delivered the value.
  const std::string missing = runtime.file("no-uhid");
  struct Case {
    const char* name;
    Companion program;
    std::vector<std::vector<std::string>> ways;
    std::string out, err, status;
  };
  // A desktop side that cannot be reached changes neither stdout nor the exit status 0 of
  // Veltrac-upower and Veltrac-notify. Veltrac-status ends with 1 for the unconnected headset in
  // its text form, but with 0 as JSON.
  const Case cases[] = {
      {"the device's path and the switch",
       UPOWER_PROGRAM,
       {{"--create", "always", "--uhid", missing},
        {"--create=always", "--uhid=" + missing},
        {"--uh", missing, "--cr=always", "--"}},
       OPENED + battery_lines("19.5") + std::string(IO_ERROR_LINE),
       "Veltrac-upower: cannot create the battery device (" + missing +
           ": No such file or directory); the output goes on unchanged, and later events try "
           "again\n",
       "exit 0"},
      {"JSON",
       STATUS_PROGRAM,
       {{"--json"}, {"--js"}, {"--json", "--"}},
       "{\"connected\": false, \"battery\": null, \"charging\": null, \"microphone\": null, "
       "\"time_to_empty\": null, \"time_to_full\": null}\n",
       "",
       "exit 0"},
      {"no option at all, the companion",
       NOTIFY_PROGRAM,
       {{}, {"--"}},
       OPENED + battery_lines("19.5") + std::string(IO_ERROR_LINE),
       "Veltrac-notify: cannot send a desktop notification (no session bus: No such file or "
       "directory); the output goes on unchanged, and later events try again\n",
       "exit 0"},
      {"no option at all, the status",
       STATUS_PROGRAM,
       {{}, {"--"}},
       "Headset: not connected\n",
       "",
       "exit 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One level of 195 tenths, printed as 19.5, and then the headset goes: the two programs that
    // pass the output on show both the battery lines and the closing I/O error line.
    const std::string scenario = "open ok\n" + battery_report(195) + "\n" + UNPLUG + "\n";
    for (const auto& args : c.ways) {
      std::string shown;
      for (const std::string& argument : args) shown += " '" + argument + "'";
      SCOPED_TRACE(shown);
      const Outcome outcome =
          run_scenario({c.program.name, c.program.path, false}, scenario, quiet(args, runtime));
      EXPECT_RUN(outcome.result, c.out, c.err, c.status);
    }
  }
}

}  // namespace
}  // namespace e2e
