// Veltrac-status: the headset's state from the companion's state service,
// for scripts and status bars.
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chart.h"
#include "client.h"
#include "command_line.h"
#include "escape.h"
#include "history.h"
#include "journal.h"
#include "lines.h"
#include "output.h"
#include "status_text.h"

namespace Veltrac::status {
namespace {

constexpr std::string_view HELP =
    "Usage: Veltrac-status [--json] [--follow]\n"
    "       Veltrac-status --waybar\n"
    "       Veltrac-status --history\n"
    "       Veltrac-status --help | --version\n"
    "Prints the headset's state as Veltrac-notify offers it on the session bus:\n"
    "one line (status 1 when not connected), or with --json one JSON object.\n"
    "--follow prints again at each change until interrupted; --waybar follows\n"
    "in the shape of a waybar custom module; --history draws the battery's last\n"
    "days from Veltrac-notify's history. See Veltrac-status(1).\n"
    "\n"
    "  --json         a JSON object in place of the line\n"
    "  --follow       print again at each change\n"
    "  --waybar       follow as a waybar custom module\n"
    "  --history      draw the battery's last days\n"
    "  -h, --help     this help\n"
    "  -V, --version  the version\n";
constexpr std::string_view VERSION = "Veltrac-status " VELTRAC_VERSION "\n";

enum class Shape { Line, Json, Waybar };

std::string shown(Shape shape, const HeadsetState& state) {
  switch (shape) {
    case Shape::Line: return status_line(state);
    case Shape::Json: return status_json(state);
    case Shape::Waybar: return waybar_json(state);
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn of
  // a shape that is not handled.
  return {};
}

// Exit statuses: a standard output that fails, as Veltrac's.
constexpr int STDOUT_FAILED = 101;

// The reason goes through the log, since standard output is what failed; the result is meant to be
// returned as the exit status.
int print_failure(const StdoutFailure& failure) {
  companion::print_log_line(companion::Priority::Error, std::string(lines::STDOUT_FAILURE) +
                                                            std::strerror(failure.error_number));
  return STDOUT_FAILED;
}

// Without a bus, nothing is connected; a bus or a service that does not
// answer in time shows the same, and says why.
int once(Shape shape) {
  // Without a bus, state keeps its initial empty HeadsetState: it is printed as not connected and
  // no error is logged.
  auto client = StateClient::open();
  std::expected<HeadsetState, std::string> state = HeadsetState{};
  if (client) state = client->read();
  // The output comes before the error check, so a script gets its line or object even when the
  // service did not answer.
  if (const auto printed = print_line(shown(shape, state.value_or(HeadsetState{}))); !printed)
    return print_failure(printed.error());
  if (!state) {
    companion::print_log_line(companion::Priority::Error, "Veltrac-status: " + state.error());
    return 1;
  }
  // Only the plain line reports "not connected" through the status. JSON gives 0 whenever the
  // state could be had, and a script must look in the object.
  return shape == Shape::Line && !state->connected ? 1 : 0;
}

int follow(Shape shape) {
  auto client = StateClient::open();
  // One not-connected line is still printed, so that a status bar has something to show; nothing
  // here tries the bus again.
  if (!client) {
    if (const auto printed = print_line(shown(shape, {})); !printed)
      return print_failure(printed.error());
    companion::print_log_line(companion::Priority::Error, "Veltrac-status: " + client.error());
    return 1;
  }
  std::string last;
  bool first = true;
  // The callback can only answer true or false, and follow returns success after a false. The
  // write error is carried out through this variable and is therefore looked at before the result.
  std::optional<StdoutFailure> failure;
  const auto followed = client->follow(
      [&](const HeadsetState& state) {
        std::string text = shown(shape, state);
        // States can differ in a detail that the chosen shape leaves out; comparing the texts
        // avoids printing the same line twice. first lets the opening text through whatever it is.
        if (!first && text == last) return true;
        first = false;
        last = std::move(text);
        if (const auto printed = print_line(last); !printed) {
          failure = printed.error();
          return false;
        }
        return true;
      },
      [](std::string_view trouble) {
        // A warning and not an error, because follow goes on after this and asks again.
        companion::print_log_line(companion::Priority::Warning,
                                  "Veltrac-status: " + std::string(trouble) +
                                      "; shown as not connected until it answers");
      });
  if (failure) return print_failure(*failure);
  if (!followed) {
    companion::print_log_line(companion::Priority::Error, "Veltrac-status: " + followed.error());
    return 1;
  }
  return 0;
}

// The terminal's width from COLUMNS, 80 when it is not set or not a number.
int columns() {
  const char* text = std::getenv("COLUMNS");
  // At most four characters, so the value is 9999 or less and atoi cannot overflow.
  if (!text || !*text || std::strlen(text) > 4) return 80;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return 80;
  const int value = std::atoi(text);
  // "0" passes the digit check and gives 80 here. A small width such as 20 is returned as it is,
  // and history_chart raises it to MIN_COLUMNS.
  return value > 0 ? value : 80;
}

int history() {
  const std::string path = companion::history_path();
  // An empty path is treated like a missing file, so both end in the "No battery history yet" text
  // and status 0 rather than in an error.
  const auto text = path.empty()
                        ? std::expected<companion::HistoryText, int>(std::unexpected(ENOENT))
                        : companion::read_history(path);
  if (!text && text.error() != ENOENT) {
    companion::print_log_line(companion::Priority::Error,
                              "Veltrac-status: cannot read the battery history " +
                                  companion::escaped(path) + ": " + std::strerror(text.error()));
    return 1;
  }
  // Block characters where the locale's characters are UTF-8's.
  const bool utf8 = std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // setlocale has to run before nl_langinfo, which would otherwise describe the C locale. Only
  // LC_CTYPE is set, so the month names in the chart stay those of the C locale.
  std::string chart = text ? history_chart(text->records, columns(), utf8) : std::string();
  // Also the case for a history that was read but holds no reading.
  if (chart.empty())
    chart = "No battery history yet" +
            (path.empty() ? std::string() : " in " + companion::escaped(path)) +
            "; Veltrac-notify keeps it while it runs\n";
  if (const auto printed = print_text(chart); !printed) return print_failure(printed.error());
  return 0;
}

}  // namespace
}  // namespace Veltrac::status

int main(int argc, char** argv) {
  using namespace Veltrac::status;
  // Must come before anything opens a descriptor: with standard output closed, the bus socket or
  // the history file could otherwise get number 1 and receive the printed text.
  Veltrac::prepare_standard_streams();
  bool json = false, keep_following = false, waybar = false, drawn = false;
  // Makes a handler that sets the given variable. It keeps a reference, so the variables must live
  // as long as options, as they do here in main.
  const auto flag = [](bool& set) { return [&set](std::string_view) { return set = true; }; };
  const Veltrac::companion::Option options[] = {
      {"json", "", flag(json)},
      {"follow", "", flag(keep_following)},
      {"waybar", "", flag(waybar)},
      {"history", "", flag(drawn)},
  };
  // A value means that the run ends here with that status; without one, the flags are set and the
  // run goes on.
  if (const auto end = Veltrac::companion::read_command_line(
          {"Veltrac-status", HELP, VERSION, options}, argc, argv))
    return *end;
  // Combinations that contradict each other end with status 2, apart from the 1 used for not
  // connected or a failure. This is checked before the bus or the history is touched.
  if (waybar && (json || keep_following)) {
    Veltrac::companion::print_log_line(
        Veltrac::companion::Priority::Error,
        "Veltrac-status: --waybar follows in JSON of its own; try 'Veltrac-status --help'");
    return 2;
  }
  if (drawn && (json || keep_following || waybar)) {
    Veltrac::companion::print_log_line(
        Veltrac::companion::Priority::Error,
        "Veltrac-status: --history goes alone; try 'Veltrac-status --help'");
    return 2;
  }
  if (drawn) return history();
  if (waybar) return follow(Shape::Waybar);
  // --waybar and --history have returned by now, so only --json and --follow are left, and they
  // combine freely: both together print a JSON object at each change.
  const Shape shape = json ? Shape::Json : Shape::Line;
  return keep_following ? follow(shape) : once(shape);
}
