// A companion's command line, read with getopt_long: -h/--help,
// -V/--version and the program's own long options, each "--name value" or
// "--name=value" when it takes one (a unique beginning of a name is enough);
// "--" ends the options, and no operand is taken.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Veltrac::companion {

// One of the program's own options.
struct Option {
  std::string_view name;  // without its "--"
  // The values it takes, as said in a message ("auto or always", "a
  // path"); empty for an option that takes none.
  std::string_view values;
  // Takes the value (empty for an option that takes none); false when the
  // value is a bad one.
  std::function<bool(std::string_view value)> set;
};

struct CommandLine {
  std::string_view program;  // "Veltrac-upower"
  std::string_view help;     // --help's text, whole lines
  std::string_view version;  // --version's text, whole lines
  std::span<const Option> options;
};

enum class Request { Run, Help, Version };

// Reads the arguments (argv[1] onwards) in order, giving each option's
// value to its setter; --help or --version ends the reading. The error is
// the line (without its newline) that names what is wrong and points to
// --help.
std::expected<Request, std::string> parse_command_line(const CommandLine& line, int argc,
                                                       char* const* argv);

// parse_command_line(), its help, version and error printed: nullopt when
// the program is to run; otherwise the status to end with, 0 once the help
// or the version is printed (101 when standard output fails), 2 after the
// error line on standard error.
std::optional<int> read_command_line(const CommandLine& line, int argc, char* const* argv);

}  // namespace Veltrac::companion
