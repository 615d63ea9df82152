// The HID access layer: a thin owner of hidapi's initialisation, device list
// and device handles, with failures as values (HidFailure, in failure.h,
// which needs no hidapi). Defined in hid.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "failure.h"

struct hid_device_;

namespace Veltrac {

// One of hidapi's strings: absent, converted to UTF-8, or kept as the raw
// wide characters when they are not all Unicode scalar values.
using HidString = std::variant<std::monostate, std::string, std::wstring>;

struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  HidString serial_number;
  std::uint16_t release_number = 0;
  HidString manufacturer_string;
  HidString product_string;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  int interface_number = 0;
  int bus_type = 0;
};

// Exclusive owner of one open device, in hidapi's default blocking mode.
class HidDeviceHandle {
 public:
  explicit HidDeviceHandle(hid_device_* device) noexcept : device_(device) {}
  HidDeviceHandle(HidDeviceHandle&& other) noexcept
      : device_(std::exchange(other.device_, nullptr)) {}
  HidDeviceHandle& operator=(HidDeviceHandle&& other) noexcept;
  HidDeviceHandle(const HidDeviceHandle&) = delete;
  HidDeviceHandle& operator=(const HidDeviceHandle&) = delete;
  ~HidDeviceHandle();

  // Waits for one input report; the count of bytes delivered (possibly 0).
  std::expected<std::size_t, HidFailure> read(std::span<std::uint8_t> buffer);

 private:
  hid_device_* device_;
};

// Proof that hidapi is initialised, with the devices present at creation.
class HidContext {
 public:
  static std::expected<HidContext, HidFailure> create();

  // Opens the first interface that carries both IDs.
  std::expected<HidDeviceHandle, HidFailure> open(std::uint16_t vendor_id,
                                                  std::uint16_t product_id) const;

  const std::vector<HidDeviceInfo>& devices() const { return devices_; }

 private:
  std::vector<HidDeviceInfo> devices_;
};

}  // namespace Veltrac
