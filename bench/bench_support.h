// What the companion's benchmarks share: a failure that ends the run, the
// median of the samples, a count from the command line and a figure of a
// process's /proc status.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bench {

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A count given on the command line: a whole number above 0.
inline long positive(std::string_view text) {
  long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0)
    fail("not a positive number: " + std::string(text));
  return n;
}

// A figure in KiB of /proc/PID/status, its field named with the colon ("VmHWM:").
inline long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  fail("no " + std::string(field) + " for process " + std::to_string(pid));
}

}  // namespace bench
