// The monitor run: banner, context, device, then one report after another
// until a read fails.
#include <charconv>
#include <cstring>
#include <expected>
#include <string_view>
#include <variant>

#include "decoder.h"
#include "hid.h"
#include "output.h"
#include "trace.h"
#include "veltrac.h"

namespace Veltrac {

// What ends a run early: a failure to start, or a line that could not be
// written to standard output.
using RunFailure = std::variant<HidFailure, StdoutFailure>;

namespace {

PrintResult print_decimal(std::uint16_t value) {
  char digits[5];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return print_line(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

PrintResult print_banner() {
  if (auto printed = print_line("VID/PID : "); !printed) return printed;
  if (auto printed = print_decimal(TARGET_VENDOR_ID); !printed) return printed;
  return print_decimal(TARGET_PRODUCT_ID);
}

PrintResult handle_report(const ReportBuffer& buffer, std::size_t n) {
  if constexpr (BUILD_PROFILE == BuildProfile::TraceBuild) {
    if (auto traced = trace_report(buffer, n); !traced) return traced;
  }
  return decode_report(buffer, n);
}

// Reads and handles reports until a read fails; the failure's line is the last.
PrintResult read_reports(HidDeviceHandle& device, ReportBuffer& buffer) {
  if (auto printed = print_line("Reading from device"); !printed) return printed;
  for (;;) {
    const auto n = device.read(buffer);
    if (!n) return print_line({"Error reading from device: ", n.error().display_text()});
    if (auto handled = handle_report(buffer, *n); !handled) return handled;
  }
}

}  // namespace

std::expected<void, RunFailure> main() {
  if (auto printed = print_banner(); !printed) return std::unexpected(printed.error());

  auto context = HidContext::create();
  if (!context) return std::unexpected(std::move(context.error()));
  // Declared after the context, so released before it on every path.
  auto device = context->open(TARGET_VENDOR_ID, TARGET_PRODUCT_ID);
  if (!device) return std::unexpected(std::move(device.error()));

  ReportBuffer buffer{};
  auto finished = read_reports(*device, buffer);
  if (!finished) return std::unexpected(finished.error());
  return {};
}

}  // namespace Veltrac

int main() {
  Veltrac::prepare_standard_streams();
  const auto run = Veltrac::main();
  if (run) return 0;
  if (const auto* failure = std::get_if<Veltrac::HidFailure>(&run.error())) {
    Veltrac::print_error_line({"Error: ", failure->debug_text()});
    return 1;
  }
  const auto& failure = std::get<Veltrac::StdoutFailure>(run.error());
  Veltrac::print_error_line({"failed printing to stdout: ", std::strerror(failure.error_number)});
  return 101;
}
