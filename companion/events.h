// Veltrac's standard output read back: the bytes split into lines, and the
// lines into the headset's events. Shared by the companions; nothing here
// touches a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrac::companion {

// One event as Veltrac printed it: its line, then the line of its value.
struct Event {
  enum class Kind { Battery, Charging, Microphone };
  Kind kind;
  std::uint32_t tenths = 0;  // Battery: the level in tenths of a percent
  bool on = false;           // Charging: charging; Microphone: active
  std::string_view value;    // the value as printed ("85.3%", "true"), in the line given

  bool operator==(const Event&) const = default;
};

// Reads the lines of Veltrac's standard output, one at a time (without the
// newline), into events. A line Veltrac does not print is ignored. A cut
// line is the first bytes of a longer one (LineSplitter): never an event's
// value.
class EventReader {
 public:
  std::optional<Event> line(std::string_view line, bool cut = false);

  // The run printed its read failure: it is over, and nothing after it (a
  // failure text may hold newlines) is an event.
  bool read_failed() const { return read_failed_; }
  // The device is being read: from "Reading from device" to the read failure.
  bool reading() const { return reading_ && !read_failed_; }

 private:
  // The value line that may come next: the one after its event line.
  enum class Expect { Event, Battery, Charging, Microphone };
  Expect expect_ = Expect::Event;
  bool read_failed_ = false;
  bool reading_ = false;
};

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

}  // namespace Veltrac::companion
