// What Veltrac-notify makes of Veltrac's output: the lines are split and read
// here, and the policy decides which notification each event gives. Nothing
// in this unit touches a descriptor, the bus or a process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrac::notify {

// The urgency hint's byte.
enum class Urgency : std::uint8_t { Low = 0, Normal = 1, Critical = 2 };

// Which earlier notification a new one replaces in place. None: each one is
// a notification of its own.
enum class Slot { None, Battery, Charging, Microphone };

struct Notification {
  std::string summary;
  std::string body;
  std::string icon;  // one of freedesktop's icon names
  Urgency urgency = Urgency::Normal;
  bool transient = false;
  Slot slot = Slot::None;

  bool operator==(const Notification&) const = default;
};

// The notification policy over the lines Veltrac prints, one line at a time
// (without its newline). A line Veltrac does not print is ignored. A cut line
// is the first bytes of a longer one (LineSplitter): it can still be a
// failure line, whose reason is then shown cut, but never an event's value.
class Policy {
 public:
  // A line of Veltrac's standard output.
  std::optional<Notification> output_line(std::string_view line, bool cut = false);
  // A line of Veltrac's standard error.
  void error_line(std::string_view line, bool cut = false);
  // Veltrac ended with this exit status, after its last line.
  std::optional<Notification> exited(int status) const;

 private:
  std::optional<Notification> battery(std::uint32_t tenths);

  // The value line that may come next: the one after its event line.
  enum class Expect { Event, Battery, Charging, Microphone };
  Expect expect_ = Expect::Event;
  // The battery thresholds that still give a notification when reached.
  std::array<bool, 3> armed_{true, true, true};
  std::optional<bool> charging_;
  // The read failure was printed: the run is over, and nothing after it (a
  // failure text may hold newlines) is an event.
  bool read_failed_ = false;
  std::optional<std::string> open_failure_;  // what followed "Error: "
  bool open_failure_cut_ = false;
};

// The body markup of the notification protocol: &, < and > escaped.
std::string escape_markup(std::string_view text);

// Splits a stream of bytes into lines. Of a line longer than MAX_LINE bytes
// only the first MAX_LINE are kept, and it is handed on as cut: memory stays
// bounded whatever the stream holds.
class LineSplitter {
 public:
  static constexpr std::size_t MAX_LINE = 4096;

  // Calls on_line(line, cut) with each line the bytes complete.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      take(bytes.substr(0, end));
      if (end == std::string_view::npos) return;
      on_line(std::string_view(line_), cut_);
      line_.clear();
      cut_ = false;
      bytes.remove_prefix(end + 1);
    }
  }

  // The end of the stream: a last line without its newline.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty()) on_line(std::string_view(line_), cut_);
    line_.clear();
    cut_ = false;
  }

 private:
  void take(std::string_view part);

  std::string line_;
  bool cut_ = false;
};

}  // namespace Veltrac::notify
