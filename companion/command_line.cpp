/*
 * Turns the program's options into a getopt_long table, walks the arguments with it and ends in a
 * request or one line of error. Each own option's table value encodes its index, so a match and a
 * failure alike lead back to its Option. Setters run while the arguments are read, so those called
 * before a later error or --help have already taken effect. The printing wrapper reduces the
 * outcome to an exit status, or to nullopt when the program goes on.
 */
#include "command_line.h"

#include <getopt.h>

#include <vector>

#include "escape.h"
#include "journal.h"
#include "output.h"

namespace Veltrac::companion {
namespace {

// getopt_long's value for the program's option at an index.
constexpr int FIRST_OWN = 256;

std::string option_name(const Option& option) { return "--" + std::string(option.name); }

// An option getopt_long did not know: its argument up to any "=", and
// whether it begins more than one name.
std::string unknown(const CommandLine& line, std::string_view argument) {
  if (!argument.starts_with("--")) return "unknown option '" + escaped(argument) + "'";
  // For "--co=x" this gives "co"; without a "=" the count stays huge and substr stops at the end.
  const std::string_view given = argument.substr(2, argument.find('=') - 2);
  if (given.empty()) return "unknown option '" + escaped(argument) + "'";
  std::vector<std::string> names;
  for (const Option& option : line.options)
    if (option.name.starts_with(given)) names.push_back(option_name(option));
  for (std::string_view own : {"help", "version"})
    if (own.starts_with(given)) names.push_back("--" + std::string(own));
  if (names.size() < 2) return "unknown option '--" + escaped(given) + "'";
  std::string message = "ambiguous option '--" + escaped(given) + "' (";
  for (std::size_t i = 0; i < names.size(); ++i)
    message += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return message + ")";
}

}  // namespace

std::expected<Request, std::string> parse_command_line(const CommandLine& line, int argc,
                                                       char* const* argv) {
  std::vector<std::string> names;
  // The table points into these strings. Without the room reserved, growth would move them, and
  // pointers to short ones, stored inside the string object, would dangle.
  names.reserve(line.options.size());
  std::vector<option> table;
  for (std::size_t i = 0; i < line.options.size(); ++i) {
    names.emplace_back(line.options[i].name);
    table.push_back({names.back().c_str(),
                     line.options[i].values.empty() ? no_argument : required_argument, nullptr,
                     FIRST_OWN + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, 'h'});
  table.push_back({"version", no_argument, nullptr, 'V'});
  // getopt_long stops at an all-zero entry.
  table.push_back({});

  const auto failed = [&](std::string what) {
    return std::unexpected(std::string(line.program) + ": " + what + "; try '" +
                           std::string(line.program) + " --help'");
  };
  // The option behind a table value, 258 being index 2; null for 'h', 'V', 0 and unknown letters,
  // which lie below FIRST_OWN.
  const auto own = [&](int value) -> const Option* {
    const auto index = static_cast<std::size_t>(value - FIRST_OWN);
    return value >= FIRST_OWN && index < line.options.size() ? &line.options[index] : nullptr;
  };
  // getopt_long keeps its place in globals: a fresh reading, in order
  // ("+": the first operand ends it), the messages ours (":" and opterr).
  ::optind = 0;
  ::opterr = 0;
  for (;;) {
    const int got = ::getopt_long(argc, argv, "+:hV", table.data(), nullptr);
    if (got == -1) break;
    if (got == 'h') return Request::Help;
    if (got == 'V') return Request::Version;
    if (const Option* option = own(got)) {
      const std::string_view value = ::optarg ? ::optarg : "";
      if (!option->set(value))
        return failed("bad value '" + escaped(value) + "' for " + option_name(*option) + " (" +
                      std::string(option->values) + ")");
      continue;
    }
    if (got == ':') {
      if (const Option* option = own(::optopt))
        return failed(option_name(*option) + " needs a value (" + std::string(option->values) +
                      ")");
    }
    // '?': an unknown option, or a value given to one that takes none.
    if (const Option* option = own(::optopt))
      return failed(option_name(*option) + " takes no value");
    // "--help=x" arrives here as '?' with the table value 'h' in optopt.
    if (::optopt == 'h' || ::optopt == 'V') {
      const std::string_view argument = argv[::optind - 1];
      if (argument.starts_with("--"))
        return failed(std::string(::optopt == 'h' ? "--help" : "--version") + " takes no value");
    }
    // An unknown letter may sit inside a group such as "-xh", so it is named from optopt, not from
    // argv.
    if (::optopt != 0)
      return failed("unknown option '-" + escaped(std::string(1, char(::optopt))) + "'");
    // For an unknown or ambiguous long name optopt is 0, and optind has already moved past the
    // argument.
    return failed(unknown(line, argv[::optind - 1]));
  }
  // Reading stops at the first operand or after "--": a lone "--" still runs, while "-- x" fails
  // on x.
  if (::optind < argc) return failed("unexpected argument '" + escaped(argv[::optind]) + "'");
  return Request::Run;
}

std::optional<int> read_command_line(const CommandLine& line, int argc, char* const* argv) {
  const auto request = parse_command_line(line, argc, argv);
  if (!request) {
    print_log_line(Priority::Error, request.error());
    return 2;
  }
  switch (*request) {
    case Request::Run: return std::nullopt;
    case Request::Help: return print_text(line.help) ? 0 : 101;
    case Request::Version: return print_text(line.version) ? 0 : 101;
  }
  return std::nullopt;
}

}  // namespace Veltrac::companion
