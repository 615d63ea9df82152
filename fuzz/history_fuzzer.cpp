// Fuzzes the battery history's reader and the estimator with any file text.
//
// Input: the text of a history file, whatever its bytes.
//
// Checked: every record read writes back as one line that reads back as the
// same record; no more records than lines; the estimate over them, as over
// every prefix the companion would have held, gives at most one side, and
// within the week an estimate may say.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "estimate.h"
#include "history.h"

namespace {

using Veltrac::companion::estimate;
using Veltrac::companion::history_line;
using Veltrac::companion::parse_history;
using Veltrac::companion::parse_history_line;

void fail(const char* what) {
  std::fprintf(stderr, "history_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = parse_history(text);
  if (records.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1)
    fail("more records than lines");
  for (const auto& record : records) {
    const std::string line = history_line(record);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
      fail("a record's line is not one line");
    const auto again = parse_history_line(std::string_view(line).substr(0, line.size() - 1));
    if (!again || *again != record) fail("a record's line reads back as another");
  }
  // The estimate at each record, as the companion makes it.
  const std::span<const Veltrac::companion::HistoryRecord> all(records);
  for (std::size_t end = records.size() > 64 ? records.size() - 64 : 0; end <= records.size();
       ++end) {
    const auto left = estimate(all.first(end));
    if (left.to_empty && left.to_full) fail("both a time to empty and to full");
    for (const auto& seconds : {left.to_empty, left.to_full})
      if (seconds && *seconds > 7u * 24 * 3600) fail("an estimate beyond a week");
  }
  return 0;
}
