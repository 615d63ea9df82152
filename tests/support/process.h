// Runs a program as a child process with chosen standard streams and collects
// what it writes and how it ended. Every wait has a time limit, so a program
// that hangs fails its test instead of hanging the suite.
//
// With VELTRAC_TEST_WRAPPER set, every program (but the helpers a test marks
// as not wrapped) runs under that command line
// (words split at blanks, the first one looked up in PATH), for instance
// valgrind with its options. "{log}" in it stands for a fresh file per run
// where the wrapper writes its own report, so that it stays out of the
// program's standard error; Result::wrapper_log then holds that report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using std::chrono::milliseconds;

// What a standard descriptor of the child is connected to.
struct Stream {
  enum class Kind {
    Capture,     // a pipe read by the harness (output) / an empty pipe (input)
    DevNull,     // the null device
    DevFull,     // /dev/full: every write fails with ENOSPC
    Closed,      // the descriptor is closed when the program starts
    BrokenPipe,  // a pipe whose read end is closed before the program starts
    File,        // a regular file, created or truncated
    Packets,     // output only: a pipe in packet mode read by the harness;
                 // each read returns what one write wrote
    SameAsOut,   // standard error only: the descriptor of standard output, as
                 // the journal's one stream is for a unit's both
  };
  Kind kind = Kind::Capture;
  std::string path;  // File only

  static Stream capture() { return {Kind::Capture, {}}; }
  static Stream dev_null() { return {Kind::DevNull, {}}; }
  static Stream dev_full() { return {Kind::DevFull, {}}; }
  static Stream closed() { return {Kind::Closed, {}}; }
  static Stream broken_pipe() { return {Kind::BrokenPipe, {}}; }
  static Stream file(std::string path) { return {Kind::File, std::move(path)}; }
  static Stream packets() { return {Kind::Packets, {}}; }
  static Stream same_as_out() { return {Kind::SameAsOut, {}}; }
};

struct Options {
  std::vector<std::string> args;                         // argv[1] onwards
  std::vector<std::pair<std::string, std::string>> env;  // set or replaced
  std::vector<std::string> unset_env;                    // removed
  Stream in = Stream::dev_null();
  Stream out = Stream::capture();
  Stream err = Stream::capture();
  milliseconds timeout{20000};  // run(): the whole run; Running: each wait
  bool wrapped = true;  // false: a helper of the test (a bus, a service), never under the wrapper
};

struct Result {
  std::string out;  // empty unless captured
  std::string err;
  bool exited = false;  // exit_code is valid
  int exit_code = -1;
  int signal = 0;          // terminating signal, when !exited
  bool timed_out = false;  // the harness killed it
  long peak_kib = 0;       // the largest resident set of the program (or its wrapper), in KiB
  std::optional<std::string> wrapper_log;  // the wrapper's report, when run under one

  // "exit 0", "signal 2 (Interrupt)", "timed out": for readable comparisons.
  std::string status() const;
};

// The wrapper's program when VELTRAC_TEST_WRAPPER names one that is not
// installed; nullopt when it is, or when no wrapper is set.
std::optional<std::string> missing_wrapper();

// Runs the program to its end; kills it when the timeout passes.
Result run(const std::string& program, const Options& options = {});

// A started program whose standard output is read as it comes (out must be
// Capture or Packets). The destructor kills and reaps a child that is still running.
class Running {
 public:
  Running(const std::string& program, const Options& options);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The next line of standard output with its "\n"; nullopt at end of file
  // or when the timeout passes first (see timed_out()).
  std::optional<std::string> read_line();
  std::optional<std::string> read_line(milliseconds timeout);
  bool timed_out() const { return timed_out_; }

  // What the next read(2) of standard output returns: with Packets, what
  // one write of the program wrote. Everything read before must have been
  // handed out by read_line. nullopt at end of file or on time-out.
  std::optional<std::string> read_once();

  // Everything read from standard output so far.
  const std::string& out() const { return out_; }

  // Closes the harness's end of the standard output pipe: the program's
  // next write to it fails with EPIPE.
  void close_out();

  void send_signal(int signal);
  pid_t pid() const { return pid_; }

  // Waits for the end; returns all standard output and error (the part of
  // stdout not yet consumed by read_line included). Kills on timeout.
  Result wait();

 private:
  bool pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;      // all of stdout read so far
  size_t consumed_ = 0;  // the part of out_ handed out by read_line
  std::string err_;
  milliseconds timeout_;
  bool timed_out_ = false;
  bool reaped_ = false;
  std::string wrapper_log_;  // the wrapper's report file; empty without a wrapper
  Result result_;
};

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A named pipe in a fresh temporary directory. The harness holds it open for
// reading and writing, so opening it never blocks and writes never raise
// SIGPIPE, while the other side's reads block until a line arrives; close()
// gives the reader end of file.
class Fifo {
 public:
  Fifo();
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }
  void send(const std::string& line);  // writes line + "\n"
  void close();

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

std::string read_file(const std::string& path);  // empty when missing
void write_file(const std::string& path, const std::string& contents);

}  // namespace test_support
