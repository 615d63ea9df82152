// The battery history, as Veltrac-notify keeps it in
// $XDG_STATE_HOME/veltrac/history.tsv: one line each time the level or the
// charge state changes while the headset is connected, and one when it goes
// away:
//   UNIX-SECONDS<TAB>LEVEL<TAB>STATE<LF>   LEVEL as Veltrac prints it (85.3),
//                                          STATE charging, discharging or unknown
//   UNIX-SECONDS<TAB>-<TAB>disconnected<LF>
// The text is read and written here; nothing in this unit touches a file but
// read_history(), and a line that does not parse is skipped, never fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headset.h"

namespace Veltrac::companion {

// The most the file holds; the oldest lines go first.
inline constexpr std::size_t HISTORY_LIMIT = 1 << 20;

enum class Charge { Unknown, Charging, Discharging };

struct HistoryRecord {
  std::int64_t time = 0;                // UNIX seconds
  std::optional<std::uint32_t> tenths;  // nullopt: the headset went away
  Charge charge = Charge::Unknown;      // Unknown for the headset gone

  bool operator==(const HistoryRecord&) const = default;
};

// One line without its newline; nothing for a line of another form.
std::optional<HistoryRecord> parse_history_line(std::string_view line);
// Every line that parses, in the file's order. A last line without its
// newline (torn by a crash) is read when it parses whole.
std::vector<HistoryRecord> parse_history(std::string_view text);
// The record's line, with its newline.
std::string history_line(const HistoryRecord& record);

// The record a state gives at this time: the level and the charge state
// while connected, the headset gone when not; nothing while connected with
// no level reported yet.
std::optional<HistoryRecord> history_record(const HeadsetState& state, std::int64_t time);

// $XDG_STATE_HOME/veltrac/history.tsv, by default
// ~/.local/state/veltrac/history.tsv (state_home(), dirs.h);
// empty when there is no HOME either.
std::string history_path();

// The file's last HISTORY_LIMIT bytes from their first whole line, parsed;
// or the errno of the open or the read that failed (ENOENT: no history yet).
struct HistoryText {
  std::vector<HistoryRecord> records;
  bool ended = true;  // the file is empty or ends with a newline
};
std::expected<HistoryText, int> read_history(const std::string& path);

}  // namespace Veltrac::companion
