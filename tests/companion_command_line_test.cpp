// A companion's command line with options of the test's own: what each
// argument list gives to the setters, and each error line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace Veltrac::companion {
namespace {

// Each argument list goes through parse_command_line with setters that log their calls, and both
// the outcome and the log are compared. The log shows what was applied before the reading stopped:
// --flag x --mode=a fails at x with flag=; logged, so an error undoes nothing and --mode=a is
// never reached.
TEST(CompanionCommandLine, Arguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string result;  // "run", "help", "version" or the error line
    // A setter logs before it judges, so a refused value stands here as well as in the error line:
    // --mode c gives mode=c;. A flag's setter gets an empty value, hence flag=;.
    std::string given;   // what the setters got, "name=value;" each
  };
  const auto error = [](std::string what) { return "P: " + what + "; try 'P --help'"; };
  // The overlapping names matter: --mod fits mode and model and is ambiguous, --m fits mute too,
  // while --mode is a whole name and wins although model begins with it. Help and version are not
  // among the options below, yet can be shortened the same way, as --he shows.
  const Case cases[] = {
      {"nothing", {}, "run", ""},
      {"a flag, and the same again", {"--flag", "--flag"}, "run", "flag=;flag=;"},
      {"a value after the option and after =",
       {"--mode", "b", "--mode=a"},
       "run",
       "mode=b;mode=a;"},
      {"a value that looks like an option", {"--path", "--flag"}, "run", "path=--flag;"},
      {"an empty value after =", {"--path="}, error("bad value '' for --path (a path)"), "path=;"},
      {"a unique beginning of a name", {"--fl", "--mu", "--pa", "x"}, "run", "flag=;mute=;path=x;"},
      {"the exact name before a longer one",
       {"--mode", "a", "--model=b"},
       "run",
       "mode=a;model=b;"},
      {"-- ends the options", {"--flag", "--"}, "run", "flag=;"},
      {"an operand after --", {"--", "--flag"}, error("unexpected argument '--flag'"), ""},
      {"an operand", {"--flag", "x", "--mode=a"}, error("unexpected argument 'x'"), "flag=;"},
      {"an empty operand", {""}, error("unexpected argument ''"), ""},
      {"a lone dash", {"-"}, error("unexpected argument '-'"), ""},
      {"help ends the reading", {"--flag", "-h", "--bogus"}, "help", "flag=;"},
      {"help in full and begun", {"--he"}, "help", ""},
      {"version", {"-V"}, "version", ""},
      {"version in full", {"--version", "-h"}, "version", ""},
      {"short options together", {"-hV"}, "help", ""},
      {"an unknown short option", {"-x", "-h"}, error("unknown option '-x'"), ""},
      {"an unknown short option after a known one", {"-Vx"}, "version", ""},
      {"an unknown long option", {"--bogus"}, error("unknown option '--bogus'"), ""},
      {"an unknown long option with a value", {"--bogus=1"}, error("unknown option '--bogus'"), ""},
      {"nothing but =", {"--=1"}, error("unknown option '--=1'"), ""},
      {"an ambiguous beginning",
       {"--mod", "a"},
       error("ambiguous option '--mod' (--mode or --model)"),
       ""},
      {"a beginning of three names",
       {"--m=a"},
       error("ambiguous option '--m' (--mode, --model or --mute)"),
       ""},
      {"a value for a flag", {"--flag=yes"}, error("--flag takes no value"), ""},
      {"a value for help", {"--help=yes"}, error("--help takes no value"), ""},
      {"a value for version, begun", {"--vers=1"}, error("--version takes no value"), ""},
      {"a missing value", {"--flag", "--mode"}, error("--mode needs a value (a or b)"), "flag=;"},
      {"a bad value", {"--mode", "c"}, error("bad value 'c' for --mode (a or b)"), "mode=c;"},
      {"a bad value after =",
       {"--model=c"},
       error("bad value 'c' for --model (a or b)"),
       "model=c;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string given;
    // Returns a setter for one option. The name is captured by copy because this lambda's
    // parameters are gone when the setter runs; given is held by reference so that the setters add
    // to one log.
    const auto taking = [&](const char* name, bool ok_for_ab) {
      return [&given, name, ok_for_ab](std::string_view value) {
        given += std::string(name) + "=" + std::string(value) + ";";
        return !ok_for_ab || value == "a" || value == "b";
      };
    };
    // An empty second field marks an option without a value: --flag=yes is refused, while --mode
    // alone is told that it needs one, with this text in the brackets.
    const Option options[] = {
        {"flag", "", taking("flag", false)},
        {"mode", "a or b", taking("mode", true)},
        {"model", "a or b", taking("model", true)},
        {"mute", "", taking("mute", false)},
        {"path", "a path",
         [&](std::string_view value) {
           given += "path=" + std::string(value) + ";";
           return !value.empty();
         }},
    };
    // Owns the argument texts that argv points into. It has to be complete before the pointers are
    // taken, since a growing vector moves its strings.
    std::vector<std::string> storage = {"P"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto parsed = parse_command_line({"P", "help\n", "P 1\n", options},
                                           static_cast<int>(storage.size()), argv.data());
    // The error is looked at first, because dereferencing parsed is valid only when it holds a
    // request.
    const std::string result = !parsed                    ? parsed.error()
                               : *parsed == Request::Run  ? "run"
                               : *parsed == Request::Help ? "help"
                                                          : "version";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(given, c.given);
  }
}

}  // namespace
}  // namespace Veltrac::companion
