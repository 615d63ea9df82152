/*
 * Builds the texts that a run should print or log, and runs a program against a scripted device.
 * In run_scenario a FakeDevice writes the scenario into its own directory, its options pass that
 * path, the log's path and the library through the environment, and the log is read once the
 * program has ended. For programs still running, eventually_is and read_text compare growing text
 * and give up as soon as it can no longer become the expected one.
 */
#include "e2e.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string battery_lines(std::string_view value) {
  return "Received battery change event\nBattery Percentage: " + std::string(value) + "%\n";
}

std::string charging_lines(std::string_view value) {
  return "Received charging state change event\nCharging: " + std::string(value) + "\n";
}

std::string mic_lines(std::string_view value) {
  return "Received mic state change event\nMicro actif: " + std::string(value) + "\n";
}

// The level goes low byte first: 853 tenths is 0x355 and gives "55 03", 195 gives "C3 00".
std::string battery_report(int tenths) {
  char hex[64];
  std::snprintf(hex, sizeof hex, "read 00 00 00 0F 00 %02X %02X", tenths & 0xFF, tenths >> 8);
  return hex;
}

std::string log_of_run(int reports, const Hidapi& hidapi) {
  return std::string(LOG_OPEN) + repeat(LOG_READ, reports + 1) + hidapi.read_error_log +
         "hid_close\n";
}

std::string trace_of(std::string_view hex) {
  std::istringstream tokens{std::string(hex)};
  std::string token, lines;
  int left = 64;  // the read's length: more bytes are cut
  while (tokens >> token && left > 0) {
    const auto star = token.find('*');
    // A token may carry a repeat count, capped by the room left: in "00 00 00 10 00 01 00 FF*64"
    // seven bytes are used, so FF counts 57 times, not 64.
    const int count =
        std::min(left, star == std::string::npos ? 1 : std::stoi(token.substr(star + 1)));
    const unsigned value = std::stoul(token.substr(0, star), nullptr, 16);
    char line[16];
    std::snprintf(line, sizeof line, "%02X coucou\n", value);
    lines += repeat(line, count);
    left -= count;
  }
  return lines + std::string(TRACE_MARKER);
}

FakeDevice::FakeDevice(const std::string& scenario, const Hidapi& hidapi)
    : library_(hidapi.library) {
  test_support::write_file(dir_.file("scenario"), scenario);
}

test_support::Options FakeDevice::options() const {
  test_support::Options options;
  options.env = {
      {"LD_PRELOAD", library_},
      {"FAKE_HIDAPI_SCENARIO", dir_.file("scenario")},
      {"FAKE_HIDAPI_LOG", dir_.file("log")},
  };
  // A sanitizer runtime insists on coming first; the stand-in comes before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The caller's own options stay in front, with a colon only when there are some.
  options.env.emplace_back(
      "ASAN_OPTIONS",
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  return options;
}

std::string FakeDevice::log() const { return test_support::read_file(dir_.file("log")); }

Outcome run_scenario(const Program& program, const std::string& scenario,
                     test_support::Options extra, const Hidapi& hidapi) {
  FakeDevice device(scenario, hidapi);
  for (auto& setting : device.options().env) extra.env.push_back(setting);
  auto result = test_support::run(program.path, extra);
  return {std::move(result), device.log()};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is tested before the clock, so even a zero timeout asks once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool eventually_is(const std::function<std::string()>& text, const std::string& expected,
                   std::chrono::milliseconds timeout) {
  bool wrong = false;
  return eventually(
             [&] {
               const std::string now = text();
               // An unfinished text is still a prefix of the expected one and keeps the polling
               // going; anything else ends it at once, and the flag turns that end into false.
               wrong = !expected.starts_with(now);
               return wrong || now == expected;
             },
             timeout) &&
         !wrong;
}

std::string read_text(Running& running, const std::string& expected) {
  std::string got;
  // The size test stops at the full text, since another read_line could wait for output that never
  // comes.
  while (got.size() < expected.size() && expected.starts_with(got)) {
    const auto line = running.read_line();
    if (!line) break;
    got += *line;
  }
  return got;
}

int count_reads(const std::string& log) {
  int reads = 0;
  for (auto at = log.find(LOG_READ); at != std::string::npos; at = log.find(LOG_READ, at + 1))
    ++reads;
  return reads;
}

}  // namespace e2e
