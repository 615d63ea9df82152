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
  std::string icon;  // a name from the freedesktop icon naming specification
  Urgency urgency = Urgency::Normal;
  bool transient = false;
  Slot slot = Slot::None;

  bool operator==(const Notification&) const = default;
};

// The notification policy over the lines Veltrac prints, one line at a time
// (without its newline). A line Veltrac does not print is ignored.
class Policy {
 public:
  // A line of Veltrac's standard output.
  std::optional<Notification> output_line(std::string_view line);
  // A line of Veltrac's standard error.
  void error_line(std::string_view line);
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
  bool read_failed_ = false;                 // the last output line was the read failure
  std::optional<std::string> open_failure_;  // what followed "Error: "
};

// Splits a stream of bytes into lines. A line longer than MAX_LINE bytes is
// dropped whole: no line Veltrac prints comes near it.
class LineSplitter {
 public:
  static constexpr std::size_t MAX_LINE = 4096;

  // Calls on_line with each line the bytes complete.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      take(bytes.substr(0, end));
      if (end == std::string_view::npos) return;
      if (!overlong_) on_line(std::string_view(line_));
      line_.clear();
      overlong_ = false;
      bytes.remove_prefix(end + 1);
    }
  }

  // The end of the stream: a last line without its newline.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (!line_.empty() && !overlong_) on_line(std::string_view(line_));
    line_.clear();
    overlong_ = false;
  }

 private:
  void take(std::string_view part);

  std::string line_;
  bool overlong_ = false;
};

}  // namespace Veltrac::notify
