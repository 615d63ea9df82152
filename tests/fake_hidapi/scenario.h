// The scenario a run plays (the format is in README.md): what hid_init,
// hid_enumerate and hid_open give, and the read steps, parsed from the
// scenario file and, once its steps have run out, from the FIFO.
#pragma once

#include <hidapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace fake_hidapi {

struct Text {
  bool null = true;
  std::wstring units;
  const wchar_t* get() const { return null ? nullptr : units.c_str(); }
};

enum class StepKind { Read, Fail, Sleep, RepeatBegin, RepeatEnd };

struct Step {
  StepKind kind = StepKind::Read;
  std::vector<unsigned char> bytes;  // Read
  Text text;                         // Fail
  long number = 0;                   // Sleep: milliseconds; RepeatBegin: count
  size_t match = 0;                  // RepeatBegin: index of its end; RepeatEnd: of its begin
};

// One record of the enumeration, kept apart from the lists handed out.
struct DeviceRecord {
  hid_device_info fields{};  // the numbers; the pointers stay null here
  Text path, serial, manufacturer, product;
};

struct Loop {
  size_t begin;
  long remaining;
};

struct Scenario {
  int init_result = 0;
  std::vector<DeviceRecord> devices;
  uintptr_t list_key = 0;  // the list handed out and not yet freed, disguised (see list_key_of)
  bool open_ok = true;
  Text open_error;
  std::string fifo_path;
  FILE* fifo = nullptr;
  bool fifo_done = false;
  std::deque<Step> steps;  // a deque keeps the failure texts in place while FIFO steps are added
  size_t next = 0;
  std::vector<Loop> loops;
  const Text* read_error = nullptr;
  bool device_open = false;
};

// Reads and parses the file FAKE_HIDAPI_SCENARIO names; dies on any fault.
Scenario* load();

// Appends the next FIFO line's steps; false at end of file.
bool fetch_fifo_step(Scenario& s);

}  // namespace fake_hidapi
