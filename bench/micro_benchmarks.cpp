// Micro-benchmarks of the hot path (one report decoded and printed) and of
// rendering a long failure text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "decoder.h"
#include "failure.h"
#include "output.h"
#include "veltrac.h"

namespace {

using Veltrac::ReportBuffer;

ReportBuffer report_with(std::uint8_t code, std::uint8_t low, std::uint8_t high) {
  ReportBuffer buffer{};
  buffer[3] = code;
  buffer[5] = low;
  buffer[6] = high;
  return buffer;
}

// One report of each kind: battery, charging, microphone, unsupported.
const std::array<ReportBuffer, 4> REPORTS{report_with(0x0F, 0x55, 0x03), report_with(0x10, 0x01, 0),
                                          report_with(0xA6, 0x00, 0), report_with(0x42, 0, 0)};

// Points standard output at the null device for the benchmark's life.
class StdoutToNull {
 public:
  StdoutToNull() : saved_(::dup(STDOUT_FILENO)) {
    std::cout.flush();
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~StdoutToNull() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutToNull(const StdoutToNull&) = delete;
  StdoutToNull& operator=(const StdoutToNull&) = delete;

 private:
  int saved_;
};

void describe_report(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    Veltrac::TextBuffer text;
    Veltrac::describe_report(Veltrac::BuildProfile::MonitorBuild, REPORTS[i++ % 4], 64, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(describe_report);

// What the run does with a report: its lines composed, then one write(2).
void decode_and_print(benchmark::State& state) {
  StdoutToNull null;
  std::size_t i = 0;
  for (auto _ : state) {
    Veltrac::TextBuffer text;
    Veltrac::decode_report(REPORTS[i++ % 4], 64, text);
    auto printed = Veltrac::print_text(text.text());
    benchmark::DoNotOptimize(printed);
  }
}
BENCHMARK(decode_and_print);

// The floor of decode_and_print: the same lines, each written with one write(2).
void write_lines(benchmark::State& state) {
  static constexpr std::string_view LINES[4][2] = {
      {"Received battery change event\n", "Battery Percentage: 85.3%\n"},
      {"Received charging state change event\n", "Charging: true\n"},
      {"Received mic state change event\n", "Micro actif: true\n"},
      {"Unsupported event\n", ""},
  };
  StdoutToNull null;
  std::size_t i = 0;
  for (auto _ : state) {
    for (std::string_view line : LINES[i++ % 4]) {
      if (!line.empty()) benchmark::DoNotOptimize(::write(STDOUT_FILENO, line.data(), line.size()));
    }
  }
}
BENCHMARK(write_lines);

// A long hidapi error text: plain words, quotes, control characters,
// accented letters, a combining mark and an emoji.
std::string long_text(std::size_t size) {
  static constexpr std::string_view PIECE =
      "Failed to open a device with path '/dev/hidraw0': \"Permission denied\"\t\n"
      "p\xC3\xA9riph\xC3\xA9rique e\xCC\x81 \xF0\x9F\x8E\xA7 ";
  std::string text;
  while (text.size() < size) text += PIECE;
  return text;
}

void failure_debug_text(benchmark::State& state) {
  const auto failure = Veltrac::HidFailure::library_error(long_text(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(failure.debug_text());
  state.SetBytesProcessed(state.iterations() * failure.text().size());
}
BENCHMARK(failure_debug_text)->Arg(4096);

void failure_display_text(benchmark::State& state) {
  const auto failure = Veltrac::HidFailure::library_error(long_text(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(failure.display_text());
  state.SetBytesProcessed(state.iterations() * failure.text().size());
}
BENCHMARK(failure_display_text)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
