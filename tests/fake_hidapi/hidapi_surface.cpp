// The hidapi functions the stand-in puts in front of the real library's
// (README.md says what each one does and logs). Built twice: as hidapi 0.13
// and 0.14, where hid_error(handle) gives a failed read's text, and with
// FAKE_HIDAPI_READ_ERROR=1 as hidapi 0.15, where hid_read_error gives it and
// hid_error(handle) answers "Success".
#include "logging.h"
#include "playback.h"

#include <hidapi.h>

#include <cstdlib>
#include <cstring>

#ifndef FAKE_HIDAPI_READ_ERROR
// This is tested by the preprocessor and also used as an ordinary operand in hid_error, so it has
// to expand to a number in both builds.
#define FAKE_HIDAPI_READ_ERROR 0
#endif

using namespace fake_hidapi;

// hidapi.h only declares this struct, so defining it here lets an object exist whose address can
// serve as the handle.
struct hid_device_ {
  int unused;
};

namespace {

// The one handle hid_open gives out. Only its address is used: calls compare it with their
// argument, while whether it is open is kept in the scenario's device_open.
hid_device_ the_device{};

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
  log_call("hid_init");
  return scenario().init_result;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
  log_call("hid_enumerate %04x %04x", vendor_id, product_id);
  Scenario& s = scenario();
  // A non-zero key means the caller still holds a list, so two lists can never be out at once.
  if (s.list_key) die("hid_enumerate called again before the list was freed");
  hid_device_info* list = build_list(s.devices);
  // The key of a null pointer is not 0. Storing it for an empty list would make the next
  // hid_enumerate die, although the caller had nothing to free.
  if (list) s.list_key = list_key_of(list);
  return list;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  if (!devs) {
    log_call("hid_free_enumeration (null)");
    return;
  }
  log_call("hid_free_enumeration");
  Scenario& s = scenario();
  // Only the head of the outstanding list matches, so a pointer to a later node dies here. The
  // check uses the address alone and comes before any node is read, which matters when the list
  // has already been freed.
  if (list_key_of(devs) != s.list_key)
    die("hid_free_enumeration of a list that was not handed out, or freed twice");
  s.list_key = 0;
  while (devs) {
    // The link has to be read before its node is freed. Strings that are null need no check, as
    // free ignores null.
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t* serial_number) {
  char serial[128];
  log_wide(serial, sizeof serial, serial_number);
  log_call("hid_open %04x %04x %s", vendor_id, product_id, serial);
  Scenario& s = scenario();
  // A scripted failure comes before the check for a second open, and it leaves device_open as it
  // was.
  if (!s.open_ok) return nullptr;
  if (s.device_open) die("hid_open called while the device is open");
  s.device_open = true;
  return &the_device;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  log_call("hid_read %zu", length);
  Scenario& s = scenario();
  if (dev != &the_device || !s.device_open) die("hid_read on a handle that is not open");
  // Sleep steps are played inside next_read, so this call can block for as long as the scenario
  // says.
  const Step* step = next_read(s);
  if (!step) {
    s.read_error = &exhausted_text;
    return -1;
  }
  if (step->kind == StepKind::Fail) {
    s.read_error = &step->text;
    return -1;
  }
  // A report longer than the buffer is cut and its tail is lost, because the step is already
  // consumed: 64 scripted bytes read with length 8 return 8, and the next read starts at the
  // following step. An empty report returns 0 and skips memcpy, since its data pointer may be
  // null.
  size_t count = step->bytes.size() < length ? step->bytes.size() : length;
  if (count) std::memcpy(data, step->bytes.data(), count);
  return static_cast<int>(count);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  log_call(dev ? "hid_error handle" : "hid_error null");
  Scenario& s = scenario();
  // Without a handle the answer depends on the scripted open_ok alone, not on whether hid_open has
  // been called.
  if (!dev) return s.open_ok ? success_text.get() : s.open_error.get();
  if (dev != &the_device || !s.device_open) die("hid_error on a handle that is not open");
  return s.read_error && !FAKE_HIDAPI_READ_ERROR ? s.read_error->get() : success_text.get();
}

#if FAKE_HIDAPI_READ_ERROR
HID_API_EXPORT const wchar_t* HID_API_CALL hid_read_error(hid_device* dev) {
  log_call("hid_read_error");
  Scenario& s = scenario();
  if (dev != &the_device || !s.device_open) die("hid_read_error on a handle that is not open");
  return s.read_error ? s.read_error->get() : success_text.get();
}
#endif

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  log_call("hid_close");
  Scenario& s = scenario();
  // A second close dies here because the first cleared device_open. The read position is left
  // alone, so a reopened device carries on with the next step.
  if (dev != &the_device || !s.device_open) die("hid_close of a handle that is not open");
  s.device_open = false;
}

// Calls the programs must never make.
int HID_API_EXPORT HID_API_CALL hid_exit(void) { stray("hid_exit"); }
// stray does not return, so these bodies need no return value.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device*, unsigned char*, size_t, int) {
  stray("hid_read_timeout");
}
int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device*, int) {
  stray("hid_set_nonblocking");
}
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char*) { stray("hid_open_path"); }
int HID_API_EXPORT HID_API_CALL hid_write(hid_device*, const unsigned char*, size_t) {
  stray("hid_write");
}
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char*, size_t) {
  stray("hid_send_feature_report");
}
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char*, size_t) {
  stray("hid_get_feature_report");
}
int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device*, unsigned char*, size_t) {
  stray("hid_get_input_report");
}
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t*, size_t) {
  stray("hid_get_manufacturer_string");
}
int HID_API_EXPORT_CALL hid_get_product_string(hid_device*, wchar_t*, size_t) {
  stray("hid_get_product_string");
}
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t*, size_t) {
  stray("hid_get_serial_number_string");
}
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device*) {
  stray("hid_get_device_info");
}
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) {
  stray("hid_get_indexed_string");
}

}  // extern "C"
