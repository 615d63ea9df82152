// The monitor run: banner, context, device, then one report after another
// until a read fails.
#include <cstring>
#include <expected>
#include <string_view>
#include <variant>

#include "decoder.h"
#include "hid.h"
#include "lines.h"
#include "output.h"
#include "trace.h"
#include "veltrac.h"

namespace Veltrac {

// The exit statuses: the run ended with a failed read; the context or the
// device could not be had; standard output could not be written.
constexpr int EXIT_RUN_ENDED = 0;
constexpr int EXIT_START_FAILED = 1;
constexpr int EXIT_STDOUT_FAILED = 101;

// What ends a run early: a failure to start, or a line that could not be
// written to standard output.
using RunFailure = std::variant<HidFailure, StdoutFailure>;

namespace {

PrintResult print_banner() {
  TextBuffer banner;
  banner.append("VID/PID : \n");
  banner.append_decimal(TARGET_VENDOR_ID);
  banner.append("\n");
  banner.append_decimal(TARGET_PRODUCT_ID);
  banner.append("\n");
  return print_text(banner.text());
}

// All the lines of one report go out with one write, so that a reader never
// sees part of them; a report that gives no line writes nothing.
PrintResult print_report(const ReportBuffer& buffer, std::size_t n) {
  TextBuffer text;
  if constexpr (BUILD_PROFILE == BuildProfile::TraceBuild) trace_report(buffer, n, text);
  decode_report(buffer, n, text);
  return print_text(text.text());
}

// Reads and prints reports until a read fails; the failure's line is the last.
PrintResult read_reports(HidDeviceHandle& device, ReportBuffer& buffer) {
  if (auto printed = print_line(lines::READING); !printed) return printed;
  for (;;) {
    const auto n = device.read(buffer);
    if (!n) return print_line({lines::READ_FAILURE, n.error().display_text()});
    if (auto printed = print_report(buffer, *n); !printed) return printed;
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
  if (run) return Veltrac::EXIT_RUN_ENDED;
  if (const auto* failure = std::get_if<Veltrac::HidFailure>(&run.error())) {
    Veltrac::print_error_line({Veltrac::lines::START_FAILURE, failure->debug_text()});
    return Veltrac::EXIT_START_FAILED;
  }
  const auto& failure = std::get<Veltrac::StdoutFailure>(run.error());
  Veltrac::print_error_line({Veltrac::lines::STDOUT_FAILURE, std::strerror(failure.error_number)});
  return Veltrac::EXIT_STDOUT_FAILED;
}
