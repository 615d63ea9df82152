// veltrac_flood_bench: Veltrac-notify's state service under a burst of battery reports, and
// how soon its bus name is owned, on a private session bus. bench/run.sh turns what it prints
// into rows:
//
//   veltrac_flood_bench REPORTS STARTS
//
//   flood START_KIB PEAK_KIB WORST_MS LAST_MS
//       REPORTS battery reports in one burst, each a change of level, while a client that
//       asked for every signal never reads: the companion's VmRSS once its name is owned and
//       before the burst, its VmHWM after the burst, the slowest answer to a GetAll made
//       every 10 ms meanwhile, and the time from the burst's last line read from the
//       companion's standard output until a GetAll gives the last level;
//   owned NOTIFY_MEDIAN SERVICE_MEDIAN
//       ms from the start of the process until the bus announces the name's new owner, over
//       STARTS starts each, for Veltrac-notify and for a minimal sd-bus service (this
//       program with `serve`, which asks for the name and waits).
//
// Ends with status 1 and a message when a measurement cannot be made.
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "private_bus.h"
#include "process.h"

namespace {

using bench::fail;
using bench::median;
using bench::positive;
using bench::status_kib;
using std::chrono::milliseconds;
using test_support::Options;
using test_support::Running;
using test_support::SessionBus;
using test_support::Stream;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* NAME = "io.github.veltrac.Veltrac";
constexpr const char* PATH = "/io/github/veltrac/Veltrac";
constexpr const char* INTERFACE = "io.github.veltrac.Veltrac.Headset1";
constexpr milliseconds TIME_LIMIT{60000};  // for every wait of the harness

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

BusPtr connect(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) fail("sd_bus_new");
  BusPtr bus(raw);
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
      sd_bus_start(raw) < 0)
    fail("cannot connect to the private bus");
  return bus;
}

// The battery report of a level in tenths of a percent, as a scenario step.
std::string battery_report(int tenths) {
  char hex[64];
  std::snprintf(hex, sizeof hex, "read 00 00 00 0F 00 %02X %02X", tenths & 0xFF, tenths >> 8);
  return hex;
}

// The state service's Battery, as a GetAll gives it; nullopt when the call fails.
std::optional<double> battery(sd_bus* bus) {
  sd_bus_message* raw = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus, NAME, PATH, "org.freedesktop.DBus.Properties", "GetAll",
                                   &error, &raw, "s", INTERFACE);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> reply(raw, sd_bus_message_unref);
  std::optional<double> level;
  if (sd_bus_message_enter_container(raw, 'a', "{sv}") < 0) return std::nullopt;
  while (sd_bus_message_enter_container(raw, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(raw, "s", &name) < 0) return std::nullopt;
    if (std::strcmp(name, "Battery") == 0) {
      double value = 0;
      if (sd_bus_message_read(raw, "v", "d", &value) < 0) return std::nullopt;
      level = value;
    } else if (sd_bus_message_skip(raw, "v") < 0) {
      return std::nullopt;
    }
    sd_bus_message_exit_container(raw);
  }
  return level;
}

bool has_owner(sd_bus* bus, const char* name) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &raw, "s", name) < 0)
    return false;
  int owned = 0;
  const int r = sd_bus_message_read(raw, "b", &owned);
  sd_bus_message_unref(raw);
  return r > 0 && owned;
}

void measure_flood(int reports) {
  SessionBus bus;
  // A client that asks for every signal and then never reads.
  const BusPtr stalled = connect(bus.address());
  if (sd_bus_call_method(stalled.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "AddMatch", nullptr, nullptr, "s",
                         "type='signal'") < 0)
    fail("AddMatch refused");
  const BusPtr prober = connect(bus.address());
  sd_bus_set_method_call_timeout(prober.get(), 30'000'000);

  TempDir dir;
  constexpr int LAST = 777;
  std::string scenario =
      "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b interface=3 bus=1\nopen ok\n"
      "sleep 1500\nrepeat " +
      std::to_string(reports / 2) + "\n" + battery_report(500) + "\n" + battery_report(610) +
      "\nend\n" + battery_report(LAST) + "\nfifo " + dir.file("fifo") + "\n";
  test_support::write_file(dir.file("scenario"), scenario);
  if (::mkfifo(dir.file("fifo").c_str(), 0600) != 0) fail("mkfifo");
  Options options;
  options.env = {{"LD_PRELOAD", FAKE_HIDAPI_LIBRARY},
                 {"FAKE_HIDAPI_SCENARIO", dir.file("scenario")},
                 {"XDG_CONFIG_HOME", dir.path()},
                 {"XDG_STATE_HOME", dir.path()},
                 bus.env()};
  options.timeout = TIME_LIMIT;
  options.wrapped = false;
  Running notify(VELTRAC_NOTIFY_PROGRAM, options);
  const auto next_line = [&] {
    auto line = notify.read_line();
    if (!line)
      fail(std::string("Veltrac-notify's output ") + (notify.timed_out() ? "stalled" : "ended") +
           ": " + notify.wait().err);
    return *line;
  };
  while (next_line() != "Reading from device\n") {
  }
  const auto owned_by = Clock::now() + milliseconds(1000);
  while (!has_owner(prober.get(), NAME)) {
    if (Clock::now() > owned_by) fail("Veltrac-notify owns no name 1 s after its start");
    std::this_thread::sleep_for(milliseconds(5));
  }
  const long start_kib = status_kib(notify.pid(), "VmRSS:");

  std::atomic<bool> done{false};
  std::atomic<long> worst_us{0};
  std::atomic<bool> failed{false};
  std::thread probe([&] {
    while (!done) {
      const auto start = Clock::now();
      if (!battery(prober.get())) failed = true;
      const long us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      worst_us = std::max(worst_us.load(), us);
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const std::string last_line = "Battery Percentage: 77.7%\n";
  long lines = 1;
  try {
    while (next_line() != last_line) ++lines;
  } catch (...) {
    done = true;
    probe.join();
    throw;
  }
  const auto read_all = Clock::now();
  done = true;
  probe.join();
  if (failed) fail("a GetAll failed during the burst");
  const long peak_kib = status_kib(notify.pid(), "VmHWM:");
  double last_ms = -1;
  while (Clock::now() - read_all < TIME_LIMIT) {
    const auto level = battery(prober.get());
    if (level && std::fabs(*level - LAST / 10.0) < 0.01) {
      last_ms = std::chrono::duration<double, std::milli>(Clock::now() - read_all).count();
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  if (last_ms < 0) fail("the state service never gave the burst's last level");
  if (lines < reports * 2) fail("Veltrac-notify relayed " + std::to_string(lines) + " lines");
  std::printf("flood %ld %ld %.1f %.1f\n", start_kib, peak_kib, worst_us / 1000.0, last_ms);
}

// The time from the start of a process to the bus's NameOwnerChanged giving the name to it.
double until_owned(sd_bus* watcher, const std::string& program, const Options& options) {
  const auto start = Clock::now();
  Running running(program, options);
  for (;;) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_process(watcher, &raw) < 0) fail("the watching connection failed");
    if (!raw) {
      if (Clock::now() - start > TIME_LIMIT) fail(program + " never owned the name");
      sd_bus_wait(watcher, 100'000);
      continue;
    }
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    const bool owned = sd_bus_message_is_signal(raw, "org.freedesktop.DBus", "NameOwnerChanged") &&
                       sd_bus_message_read(raw, "sss", &name, &old_owner, &new_owner) > 0 &&
                       std::strcmp(name, NAME) == 0 && *new_owner;
    sd_bus_message_unref(raw);
    if (owned) break;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  running.send_signal(SIGTERM);
  running.wait();
  // Until the bus has seen the name go, the next start would find it taken.
  for (;;) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_process(watcher, &raw) < 0) fail("the watching connection failed");
    if (!raw) {
      if (Clock::now() - start > TIME_LIMIT) fail(program + " never released the name");
      sd_bus_wait(watcher, 100'000);
      continue;
    }
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    const bool gone = sd_bus_message_is_signal(raw, "org.freedesktop.DBus", "NameOwnerChanged") &&
                      sd_bus_message_read(raw, "sss", &name, &old_owner, &new_owner) > 0 &&
                      std::strcmp(name, NAME) == 0 && !*new_owner;
    sd_bus_message_unref(raw);
    if (gone) break;
  }
  return ms;
}

void measure_owned(int starts, const std::string& self) {
  SessionBus bus;
  const BusPtr watcher = connect(bus.address());
  const std::string rule =
      std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      NAME + "'";
  if (sd_bus_call_method(watcher.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "AddMatch", nullptr, nullptr, "s",
                         rule.c_str()) < 0)
    fail("AddMatch refused");
  TempDir dir;
  test_support::write_file(dir.file("scenario"),
                           "device path=\"/dev/hidraw0\" vid=1b1c pid=0a6b interface=3 bus=1\n"
                           "open ok\nfifo " +
                               dir.file("fifo") + "\n");
  if (::mkfifo(dir.file("fifo").c_str(), 0600) != 0) fail("mkfifo");
  Options notify;
  notify.env = {{"LD_PRELOAD", FAKE_HIDAPI_LIBRARY},
                {"FAKE_HIDAPI_SCENARIO", dir.file("scenario")},
                {"XDG_CONFIG_HOME", dir.path()},
                {"XDG_STATE_HOME", dir.path()},
                bus.env()};
  notify.out = Stream::dev_null();
  notify.err = Stream::dev_null();
  notify.timeout = TIME_LIMIT;
  notify.wrapped = false;
  Options service = notify;
  service.args = {"serve"};
  std::vector<double> ms[2];
  for (int i = 0; i < starts; ++i) {
    ms[0].push_back(until_owned(watcher.get(), VELTRAC_NOTIFY_PROGRAM, notify));
    ms[1].push_back(until_owned(watcher.get(), self, service));
  }
  std::printf("owned %.3f %.3f\n", median(ms[0]), median(ms[1]));
}

// The minimal service: the name asked for at once, then nothing but the bus until a signal.
int serve() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return 1;
  const BusPtr bus(raw);
  if (sd_bus_request_name(raw, NAME, 0) < 0) return 1;
  for (;;) {
    const int r = sd_bus_process(raw, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(raw, UINT64_MAX) < 0) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "serve") return serve();
  if (argc != 3) {
    std::fprintf(stderr, "usage: veltrac_flood_bench REPORTS STARTS\n");
    return 2;
  }
  try {
    const long reports = positive(argv[1]);
    const long starts = positive(argv[2]);
    measure_flood(static_cast<int>(reports));
    measure_owned(static_cast<int>(starts), "/proc/self/exe");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrac_flood_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
