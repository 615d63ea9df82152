// The companion's battery history (companion/history.h): each change of the
// level or of the charge state appended to the file as one whole line, the
// file kept within HISTORY_LIMIT, and the time left estimated from it. Only
// the companion that owns the state service writes; a full disk or a
// directory it cannot write is one warning, and the history goes on in
// memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "estimate.h"
#include "headset.h"
#include "history.h"

namespace Veltrac::notify {

using companion::HeadsetState;
using companion::HistoryRecord;

class HistoryLog {
 public:
  using Clock = std::function<std::int64_t()>;
  // path: the file (history_path()), empty for none; warn hears the first
  // failure to write; clock gives UNIX seconds, by default the real time.
  HistoryLog(std::string path, std::function<void(std::string_view)> warn, Clock clock = {});

  // The state now, with the time left the history gives. A state that
  // changes the level, the charge state or the connection is recorded, and
  // written while this companion owns the state service.
  HeadsetState observe(const HeadsetState& state);
  // Whether this companion owns the state service: when it becomes the
  // owner, the file is read again (another companion may have written it)
  // and the state now is written when it is not the file's last.
  void own(bool owner);

  const std::vector<HistoryRecord>& records() const { return records_; }

 private:
  void load();
  void record(const HistoryRecord& record);
  // Appends the line, or rewrites the file with its newest lines first
  // when the line would take it over the limit.
  void write(const HistoryRecord& record);
  bool rewrite();
  bool make_directory();
  void fail(std::string_view what, int error);

  std::string path_;
  std::function<void(std::string_view)> warn_;
  Clock clock_;
  std::vector<HistoryRecord> records_;
  std::optional<companion::TimeLeft> left_;  // the estimate of the records
  std::optional<HistoryRecord> unwritten_;   // recorded before this companion owned the service
  bool owner_ = false;
  bool read_ = false;  // the last state recorded was a reading
  bool warned_ = false;
};

}  // namespace Veltrac::notify
