// Playing the scenario: the device lists handed out and the read steps
// carried out one hid_read after the other.
#pragma once

#include "scenario.h"

namespace fake_hidapi {

extern const Text success_text;    // hid_error before any failure
extern const Text exhausted_text;  // the failure once the steps have run out

// The scenario of this process, loaded at the first call.
Scenario& scenario();

// A fresh list on the heap, as hidapi builds it.
hid_device_info* build_list(const std::vector<DeviceRecord>& devices);

// The stand-in remembers the list it handed out only in a disguised form, so
// that a list the program never frees is a definite leak under valgrind.
uintptr_t list_key_of(const hid_device_info* list);

// Runs steps up to the next read or failure; null when none is left.
const Step* next_read(Scenario& s);

}  // namespace fake_hidapi
