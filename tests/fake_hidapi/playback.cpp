/*
 * Turns a scenario into device lists and a sequence of read results. The scenario is loaded on
 * first use and then shared by all calls, so the read position, open loops and handle state
 * persist between them. Sleeps and repeats are handled inside next_read, which hands back only
 * Read and Fail steps, or null at the end.
 */
#include "playback.h"

#include "logging.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fake_hidapi {

const Text success_text{false, L"Success"};
const Text exhausted_text{false, L"fake_hidapi: no more reads in the scenario"};

namespace {

Scenario* current = nullptr;

// Encodes each unit as UTF-8, treating it as a whole code point: U+00E9 becomes the bytes C3 A9.
std::string narrow(const Text& text) {
  std::string out;
  for (wchar_t w : text.units) {
    unsigned long c = static_cast<unsigned int>(w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18 & 0x07));
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

template <typename T>
T* heap_copy(const T* source, size_t count) {
  T* copy = static_cast<T*>(std::malloc(count * sizeof(T)));
  if (!copy) die("out of memory");
  std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

// Keeps null and empty apart: a null text gives a null pointer, an empty one a string holding just
// its terminator.
wchar_t* heap_wide(const Text& text) {
  return text.null ? nullptr : heap_copy(text.units.c_str(), text.units.size() + 1);
}

void sleep_ms(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep stores the time left in delay, so an interrupted sleep resumes instead of starting
  // over.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

}  // namespace

Scenario& scenario() {
  if (!current) current = load();
  return *current;
}

hid_device_info* build_list(const std::vector<DeviceRecord>& devices) {
  hid_device_info* list = nullptr;
  hid_device_info** tail = &list;
  for (const DeviceRecord& device : devices) {
    hid_device_info record = device.fields;
    if (!device.path.null) {
      std::string bytes = narrow(device.path);
      record.path = heap_copy(bytes.c_str(), bytes.size() + 1);
    }
    record.serial_number = heap_wide(device.serial);
    record.manufacturer_string = heap_wide(device.manufacturer);
    record.product_string = heap_wide(device.product);
    *tail = heap_copy(&record, 1);
    // Nodes keep the order of devices. The last node keeps the next pointer from its fields, which
    // therefore has to be null.
    tail = &(*tail)->next;
  }
  return list;
}

uintptr_t list_key_of(const hid_device_info* list) {
  return reinterpret_cast<uintptr_t>(list) ^ 0x5A5A5A5A5A5A5A5Aull;
}

const Step* next_read(Scenario& s) {
  for (;;) {
    if (s.next >= s.steps.size() && !fetch_fifo_step(s)) return nullptr;
    const Step& step = s.steps[s.next];
    switch (step.kind) {
      case StepKind::Read:
      case StepKind::Fail: ++s.next; return &step;
      case StepKind::Sleep:
        ++s.next;
        sleep_ms(step.number);
        break;
      case StepKind::RepeatBegin:
        // A count of 0 jumps past the matching end without pushing a loop, so the body never runs.
        if (step.number == 0) {
          s.next = step.match + 1;
        } else {
          s.loops.push_back({s.next, step.number});
          ++s.next;
        }
        break;
      case StepKind::RepeatEnd:
        // The innermost loop is at the back. With a count of 2, the first end leaves 1 and jumps
        // to the step after the begin, so the loop is not pushed again; the second leaves 0, pops
        // it and moves on.
        if (--s.loops.back().remaining > 0) {
          s.next = s.loops.back().begin + 1;
        } else {
          s.loops.pop_back();
          ++s.next;
        }
        break;
    }
  }
}

}  // namespace fake_hidapi
