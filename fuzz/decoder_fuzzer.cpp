// Fuzzes the event decoder and the raw report trace with every report length
// from 0 to 64 and any buffer contents, in both build profiles.
//
// Input: the first byte chooses the delivered length (mod 65); the following
// bytes fill the report buffer from its start, the rest stays zero. Bytes past
// the delivered length stand for what earlier reads left in the buffer.
//
// Checked: a report yields only lines of its profile's event table, with the
// value the table gives for its bytes; reads of at most 2 bytes yield nothing
// and reads of 7 bytes or more are always decoded; the trace prints one line
// per delivered byte, an empty line and the marker, nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "decoder.h"
#include "trace.h"
#include "veltrac.h"

namespace {

using Veltrac::BuildProfile;
using Veltrac::DecodedReport;
using Veltrac::ReportBuffer;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "decoder_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// The lines of a report as the event table gives them, written independently
// of the decoder.
std::string expected_lines(BuildProfile profile, const ReportBuffer& buffer) {
  const unsigned code = buffer[3];
  const unsigned state = buffer[5];
  if (code == 0x0F) {
    const unsigned raw = state + 256u * buffer[6];
    char value[32];
    std::snprintf(value, sizeof value, "%u.%u%%", raw / 10, raw % 10);
    return std::string("Received battery change event\nBattery Percentage: ") + value + "\n";
  }
  if (code == 0x10) {
    return std::string("Received charging state change event\nCharging: ") + (state == 1 ? "true" : "false") + "\n";
  }
  if (code == 0xA6 && profile == BuildProfile::MonitorBuild) {
    return std::string("Received mic state change event\nMicro actif: ") + (state == 0 ? "true" : "false") + "\n";
  }
  return "Unsupported event\n";
}

std::string lines_of(const DecodedReport& report) {
  check(report.line_count <= 2, "more than two lines");
  check(report.second_line_size <= sizeof report.second_line, "second line longer than its storage");
  std::string lines;
  if (report.line_count >= 1) lines.append(report.first_line);
  if (report.line_count == 2) lines.append(report.second_line_text());
  if (report.line_count < 2) check(report.second_line_size == 0, "a value without its line");
  return lines;
}

void check_decoder(BuildProfile profile, const ReportBuffer& buffer, std::size_t n) {
  const std::string lines = lines_of(Veltrac::describe_report(profile, buffer, n));
  if (n <= 2) {
    check(lines.empty(), "a read of at most 2 bytes was decoded", lines);
  } else if (n >= 7 || !lines.empty()) {
    check(lines == expected_lines(profile, buffer), "lines outside the event table", lines);
  }
}

// Standard output is a memory file while the fuzzer runs, so that the trace's
// lines can be read back.
int trace_output() {
  static const int fd = [] {
    const int memory = memfd_create("trace", 0);
    if (memory < 0 || dup2(memory, STDOUT_FILENO) < 0) fail("cannot capture standard output");
    return memory;
  }();
  return fd;
}

void check_trace(const ReportBuffer& buffer, std::size_t n) {
  const int fd = trace_output();
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fail("cannot reset standard output");
  check(Veltrac::trace_report(buffer, n).has_value(), "the trace failed to write");

  std::string expected;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    expected += {HEX[buffer[i] >> 4], HEX[buffer[i] & 0xF]};
    expected += " coucou\n";
  }
  expected += "\ncheck one two one two\n";

  std::string actual(expected.size() + 1, '\0');
  const ssize_t size = pread(fd, actual.data(), actual.size(), 0);
  check(size >= 0, "cannot read the trace back");
  actual.resize(static_cast<std::size_t>(size));
  check(actual == expected, "unexpected trace", actual);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0] % (Veltrac::REPORT_BUFFER_SIZE + 1);
  ReportBuffer buffer{};
  std::memcpy(buffer.data(), data + 1, std::min(size - 1, buffer.size()));

  check_decoder(BuildProfile::MonitorBuild, buffer, n);
  check_decoder(BuildProfile::TraceBuild, buffer, n);
  check_trace(buffer, n);
  return 0;
}
