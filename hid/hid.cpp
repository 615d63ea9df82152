#include "hid.h"

#include <hidapi.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include "text.h"

// hidapi 0.15 gives the text of a failed read through hid_read_error, and
// hid_error(dev) no longer reports read failures ("Success"). 0.13, 0.14 and
// 0.15 share one soname, so the library met at run time decides: the symbol is
// weak, null where the library lacks it.
extern "C" HID_API_EXPORT const wchar_t* HID_API_CALL hid_read_error(hid_device* dev)
    __attribute__((weak));

namespace Veltrac {
namespace {

std::mutex init_lock;
bool library_initialised = false;

HidString copy_string(const wchar_t* text) {
  if (text == nullptr) return std::monostate{};
  std::wstring_view wide(text);
  if (auto utf8 = utf8_from_wide(wide)) return std::move(*utf8);
  return std::wstring(wide);
}

// The bus type as the int it is in C: hidapi is C, where the enum may hold
// any int, while reading a value outside the enum's range through the enum
// type is undefined in C++.
int bus_type_of(const hid_device_info& info) {
  static_assert(sizeof info.bus_type == sizeof(int));
  int bus_type;
  std::memcpy(&bus_type, &info.bus_type, sizeof bus_type);
  return bus_type;
}

HidDeviceInfo copy_info(const hid_device_info& info) {
  return HidDeviceInfo{
      .path = info.path != nullptr ? info.path : "",
      .vendor_id = info.vendor_id,
      .product_id = info.product_id,
      .serial_number = copy_string(info.serial_number),
      .release_number = info.release_number,
      .manufacturer_string = copy_string(info.manufacturer_string),
      .product_string = copy_string(info.product_string),
      .usage_page = info.usage_page,
      .usage = info.usage,
      .interface_number = info.interface_number,
      .bus_type = bus_type_of(info),
  };
}

}  // namespace

HidDeviceHandle& HidDeviceHandle::operator=(HidDeviceHandle&& other) noexcept {
  if (this != &other) {
    if (device_ != nullptr) hid_close(device_);
    device_ = std::exchange(other.device_, nullptr);
  }
  return *this;
}

HidDeviceHandle::~HidDeviceHandle() {
  if (device_ != nullptr) hid_close(device_);
}

std::expected<std::size_t, HidFailure> HidDeviceHandle::read(std::span<std::uint8_t> buffer) {
  const int count = hid_read(device_, buffer.data(), buffer.size());
  if (count == -1) {
    const wchar_t* text = hid_read_error != nullptr ? hid_read_error(device_) : hid_error(device_);
    return std::unexpected(HidFailure::from_error_text(text));
  }
  return static_cast<std::size_t>(count);
}

std::expected<HidContext, HidFailure> HidContext::create() {
  {
    std::lock_guard lock(init_lock);
    if (!library_initialised) {
      if (hid_init() == -1) return std::unexpected(HidFailure::init_failed());
      library_initialised = true;
    }
  }

  HidContext context;
  if (hid_device_info* list = hid_enumerate(0, 0); list != nullptr) {
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
      context.devices_.push_back(copy_info(*info));
    }
    hid_free_enumeration(list);
  }
  return context;
}

std::expected<HidDeviceHandle, HidFailure> HidContext::open(std::uint16_t vendor_id,
                                                            std::uint16_t product_id) const {
  if (hid_device* device = hid_open(vendor_id, product_id, nullptr); device != nullptr) {
    return HidDeviceHandle(device);
  }
  return std::unexpected(HidFailure::from_error_text(hid_error(nullptr)));
}

}  // namespace Veltrac
