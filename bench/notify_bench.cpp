// veltrac_notify_bench: measures Veltrac-notify against Veltrac, each over the stand-in hidapi
// and a FIFO of microphone reports, on a private session bus with the tests' notification
// service (tests/notify_service). bench/run.sh turns what it prints into rows:
//
//   veltrac_notify_bench REPORTS COUNT...
//
//   latency NOTIFY_MEDIAN VELTRAC_MEDIAN PIPED_MEDIAN NOTIFY_LARGEST VELTRAC_LARGEST PIPED_LARGEST
//       µs from writing a report to the FIFO until both lines of its event have been read
//       from the program's standard output, over REPORTS reports each, for Veltrac-notify,
//       Veltrac, and Veltrac behind one more pipe (`Veltrac | cat`); the service answers
//       each call 200 ms after it came;
//   peak COUNT KIB
//       Veltrac-notify's VmHWM once COUNT notifications have reached a service that sends
//       NotificationClosed after each answer, one line for each COUNT.
//
// Ends with status 1 and a message when a measurement cannot be made.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "private_bus.h"
#include "process.h"

namespace {

using bench::fail;
using bench::median;
using bench::positive;
using bench::status_kib;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using test_support::Fifo;
using test_support::Options;
using test_support::Running;
using test_support::SessionBus;
using test_support::Stream;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr milliseconds TIME_LIMIT{20000};  // for every wait of the harness

const std::string MIC_ON = "read 00 00 00 A6 00 00 00";
const std::string MIC_OFF = "read 00 00 00 A6 00 01 00";
const std::string UNPLUG = "read fail \"Input/output error\"";
constexpr std::string_view MIC_EVENT = "Received mic state change event\n";

// The report of the i-th event, the microphone going on and off in turn, and its second line.
const std::string& mic_report(int i) { return i % 2 ? MIC_OFF : MIC_ON; }
std::string mic_line(int i) { return i % 2 ? "Micro actif: false\n" : "Micro actif: true\n"; }

// Polls until the condition holds; false when the time limit passes first.
template <typename Condition>
bool eventually(Condition condition, microseconds pause) {
  const auto deadline = Clock::now() + TIME_LIMIT;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// The tests' notification service on the bus, with these flags, logging every call.
class Service {
 public:
  Service(const SessionBus& bus, std::vector<std::string> flags) {
    Options options;
    options.args = {"--log", log()};
    options.args.insert(options.args.end(), flags.begin(), flags.end());
    options.env = {bus.env()};
    options.out = Stream::dev_null();
    options.err = Stream::file(dir_.file("stderr"));
    options.timeout = TIME_LIMIT;
    options.wrapped = false;
    service_.emplace(TEST_NOTIFICATION_SERVICE, options);
    if (!eventually([&] { return bus.has_owner("org.freedesktop.Notifications"); },
                    milliseconds(5)))
      fail("no notification service: " + test_support::read_file(dir_.file("stderr")));
    log_fd_ = ::open(log().c_str(), O_RDONLY | O_CLOEXEC);
    if (log_fd_ < 0) fail("the notification service has no log");
  }
  ~Service() { ::close(log_fd_); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::string log() const { return dir_.file("log"); }

  // The Notify calls logged so far: the log is read on from where the last count stopped.
  long notify_calls() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(log_fd_, buffer, sizeof buffer)) > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
           start = end + 1)
        if (std::string_view(pending_).substr(start).starts_with("Notify ")) ++notify_calls_;
      pending_.erase(0, start);
    }
    return notify_calls_;
  }

 private:
  TempDir dir_;
  std::optional<Running> service_;
  int log_fd_ = -1;
  std::string pending_;  // the start of a line not yet complete
  long notify_calls_ = 0;
};

// Veltrac or Veltrac-notify over the stand-in hidapi, whose reads come from a FIFO, with the
// bus in its environment; started and past the lines it prints before the first report.
// With piped, Veltrac's output goes through `cat`: one pipe hop more.
class Program {
 public:
  Program(const std::string& path, const SessionBus& bus, bool piped = false)
      : name_(path.substr(path.rfind('/') + 1) + (piped ? " | cat" : "")) {
    test_support::write_file(dir_.file("scenario"), "fifo " + fifo_.path() + "\n");
    Options options;
    options.env = {{"LD_PRELOAD", FAKE_HIDAPI_LIBRARY},
                   {"FAKE_HIDAPI_SCENARIO", dir_.file("scenario")},
                   {"XDG_STATE_HOME", dir_.file("state")},
                   bus.env()};
    options.timeout = TIME_LIMIT;
    options.wrapped = false;
    if (piped) options.args = {"-c", "\"$0\" | exec cat", path};
    running_.emplace(piped ? "/bin/sh" : path, options);
    while (line() != "Reading from device\n") {
    }
  }

  const std::string& name() const { return name_; }
  pid_t pid() const { return running_->pid(); }
  void send(const std::string& report) { fifo_.send(report); }

  // The next line of standard output; fails at the end of the output or the time limit.
  std::string line() {
    auto line = running_->read_line();
    if (!line) {
      const bool late = running_->timed_out();
      fail(name_ + (late ? ": no line in time" : ": output ended") +
           "; its stderr: " + running_->wait().err);
    }
    return *line;
  }

  // Reads the two lines of the microphone event of the i-th report.
  void read_event(int i) {
    const std::string first = line(), second = line();
    if (first != MIC_EVENT || second != mic_line(i))
      fail(name_ + " printed \"" + first + second + "\" for a microphone report");
  }

  // The headset unplugged: the program ends.
  void unplug() {
    fifo_.send(UNPLUG);
    if (running_->wait().timed_out) fail(name_ + " did not end after the unplug");
  }

 private:
  std::string name_;
  TempDir dir_;
  Fifo fifo_;
  std::optional<Running> running_;  // killed and reaped first
};

// Each report goes to the two programs in turn, one at a time, with a pause after each
// that lets the program settle, so that each report is measured alone.
void measure_latency(int reports) {
  constexpr int WARM_UP = 2;  // reports not counted: the first notification connects the bus
  SessionBus bus;
  Service service(bus, {"--delay-ms", "200"});
  Program programs[] = {
      {VELTRAC_NOTIFY_PROGRAM, bus}, {VELTRAC_PROGRAM, bus}, {VELTRAC_PROGRAM, bus, true}};
  std::vector<double> us[3];
  for (int i = 0; i < WARM_UP + reports; ++i) {
    for (int p = 0; p < 3; ++p) {
      const auto start = Clock::now();
      programs[p].send(mic_report(i));
      programs[p].read_event(i);
      const std::chrono::duration<double, std::micro> took = Clock::now() - start;
      if (i >= WARM_UP) us[p].push_back(took.count());
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  for (auto& program : programs) program.unplug();
  if (service.notify_calls() == 0) fail("Veltrac-notify sent the service no notification");
  const auto largest = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
  };
  std::printf("latency %.1f %.1f %.1f %.1f %.1f %.1f\n", median(us[0]), median(us[1]),
              median(us[2]), largest(us[0]), largest(us[1]), largest(us[2]));
}

// One microphone report at a time, each sent once the service has logged the notification
// of the one before: every event is a notification of its own, none replaced in the queue.
void measure_peaks(const std::vector<long>& counts) {
  SessionBus bus;
  Service service(bus, {"--close"});
  Program notify(VELTRAC_NOTIFY_PROGRAM, bus);
  const long last = *std::max_element(counts.begin(), counts.end());
  for (long i = 0; i < last; ++i) {
    notify.send(mic_report(static_cast<int>(i % 2)));
    notify.read_event(static_cast<int>(i % 2));
    if (!eventually([&] { return service.notify_calls() > i; }, microseconds(50)))
      fail("the service got no notification for report " + std::to_string(i + 1));
    if (std::find(counts.begin(), counts.end(), i + 1) != counts.end())
      std::printf("peak %ld %ld\n", i + 1, status_kib(notify.pid(), "VmHWM:"));
  }
  notify.unplug();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: veltrac_notify_bench REPORTS COUNT...\n");
    return 2;
  }
  try {
    const long reports = positive(argv[1]);
    std::vector<long> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(positive(argv[i]));
    measure_latency(static_cast<int>(reports));
    measure_peaks(counts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrac_notify_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
