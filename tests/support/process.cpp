/*
 * Starts child processes with fork and execve, gathers their output through pipes under a deadline
 * and reaps them. Running's constructor goes through spawn(); read_line(), read_once() and wait()
 * then share pump(), which fills out_ and err_ together, so a child that writes much to one pipe
 * does not stall while the harness wants the other. consumed_ marks how much of out_ has been
 * handed out. TempDir and Fifo tie files and a named pipe to the life of an object.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The -1 makes a second call do nothing, and the reading loops take it as the mark of a stream
// that has ended or was never piped.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One standard descriptor of the child: what it gets, and the harness's end.
struct Plumbing {
  int child = -1;   // becomes the standard descriptor; -1 with closed
  int parent = -1;  // the harness's read end (Capture of an output)
  bool closed = false;
};

Plumbing plumb(const Stream& stream, bool output) {
  Plumbing p;
  int ends[2];
  switch (stream.kind) {
    case Stream::Kind::Capture:
    case Stream::Kind::BrokenPipe:
    case Stream::Kind::Packets:
      // Close-on-exec keeps the original pipe ends out of the program: a stray write end there
      // would hold off end of file. The copies dup2() makes in the child do not carry the flag.
      if (::pipe2(ends, O_CLOEXEC | (stream.kind == Stream::Kind::Packets ? O_DIRECT : 0)) != 0)
        fail("pipe2");
      if (!output) {  // an input that is at end of file at once
        p.child = ends[0];
        ::close(ends[1]);
      } else if (stream.kind != Stream::Kind::BrokenPipe) {
        p.child = ends[1];
        p.parent = ends[0];
      } else {
        // No read end is left, so a write by the program raises SIGPIPE or fails with EPIPE.
        p.child = ends[1];
        ::close(ends[0]);
      }
      break;
    case Stream::Kind::DevNull:
      p.child = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (p.child < 0) fail("open /dev/null");
      break;
    case Stream::Kind::DevFull:
      p.child = ::open("/dev/full", O_RDWR | O_CLOEXEC);
      if (p.child < 0) fail("open /dev/full");
      break;
    case Stream::Kind::Closed: p.closed = true; break;
    case Stream::Kind::SameAsOut: break;  // made by spawn()
    case Stream::Kind::File:
      p.child = output ? ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                       : ::open(stream.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (p.child < 0) fail("open " + stream.path);
      break;
  }
  return p;
}

std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> env;
  // True for an inherited entry that must not be copied. Dropping it first keeps a name from
  // occurring twice: an inherited A=1 with {"A", "2"} in env leaves just A=2. A name in both
  // unset_env and env ends up set.
  auto replaced = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (const auto& unset : options.unset_env)
      if (unset == name) return true;
    for (const auto& [set, value] : options.env)
      if (set == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

struct Child {
  pid_t pid;
  int out;
  int err;
};

// The words of VELTRAC_TEST_WRAPPER; none when it is unset or blank.
std::vector<std::string> wrapper_words() {
  std::vector<std::string> words;
  const char* text = std::getenv("VELTRAC_TEST_WRAPPER");
  std::istringstream in(text ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The executable a command name stands for, as execvp would find it.
std::optional<std::string> find_program(const std::string& name) {
  // A name with a slash is a path already and is not looked up in PATH.
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element of PATH stands for the current directory: "/bin::/usr/bin" tries "./name"
    // second.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The command line that runs the program: under the wrapper, if one is set,
// with its report going to wrapper_log.
std::vector<std::string> command_line(const std::string& program, const Options& options,
                                      const std::string& wrapper_log) {
  std::vector<std::string> args;
  if (options.wrapped) args = wrapper_words();
  if (!args.empty()) {
    auto found = find_program(args[0]);
    if (!found) {
      // fail() reports errno, and the search may have left another value there, or none at all.
      errno = ENOENT;
      fail("test wrapper " + args[0]);
    }
    args[0] = *found;
    // The placeholder may be part of a longer word: "--log-file={log}" keeps its first part and
    // gets the path after it. The 5 is the length of "{log}".
    for (auto& word : args)
      if (auto at = word.find("{log}"); at != std::string::npos) word.replace(at, 5, wrapper_log);
  }
  args.push_back(program);
  args.insert(args.end(), options.args.begin(), options.args.end());
  return args;
}

// Only async-signal-safe calls between fork and exec.
Child spawn(const std::string& program, const Options& options, const std::string& wrapper_log) {
  Plumbing streams[3] = {plumb(options.in, false), plumb(options.out, true),
                         plumb(options.err, true)};
  if (options.err.kind == Stream::Kind::SameAsOut) {
    streams[2].child = ::fcntl(streams[1].child, F_DUPFD_CLOEXEC, 0);
    if (streams[2].child < 0) fail("dup of standard output");
  }

  // argv and envp point into the strings of args and env, so these must be complete before the
  // pointers are taken and stay unchanged until execve. All of it is built before the fork because
  // allocating memory in the child is not async-signal-safe.
  std::vector<std::string> args = command_line(program, options, wrapper_log);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];  // carries exec's errno; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) fail("pipe2");

  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Move the child's ends out of the way of 0-2 first, then put them in place.
    int moved[3];
    // Copies numbered 10 or higher cannot be overwritten by the dup2() calls below. Without them,
    // a harness that runs with standard input closed could have a pipe end at number 0, which the
    // first dup2() would replace before it was used.
    for (int fd = 0; fd < 3; ++fd)
      moved[fd] = streams[fd].child >= 0 ? ::fcntl(streams[fd].child, F_DUPFD_CLOEXEC, 10) : -1;
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].closed)
        ::close(fd);
      else if (moved[fd] >= 0)
        ::dup2(moved[fd], fd);
    }
    // A test runner may have left signals ignored or blocked; a program
    // starts with the default dispositions.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    // Kept at once, since write() may change errno. _exit() skips the harness's exit handlers and
    // the flushing of its stdio buffers, which the fork has duplicated.
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // While the harness held a copy of a write end, its read end would never see end of file.
  for (auto& s : streams) close_fd(s.child);
  int error = 0;
  ssize_t got;
  // Blocks until exec has happened. Success closes the child's write end without data, so read()
  // gives 0; failure delivers the errno, so it gives a positive count. The harness has to close
  // its own report[1] first, or the success case would wait forever.
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The child has left through _exit(127): it is reaped so that no zombie stays, and its errno is
  // restored for fail().
  if (got > 0) {
    ::waitpid(pid, nullptr, 0);
    for (auto& s : streams) close_fd(s.parent);
    errno = error;
    fail("exec " + args[0]);
  }
  return {pid, streams[1].parent, streams[2].parent};
}

// Reads what is ready on the open descriptors until the deadline; true when
// something was read or a descriptor reached end of file.
bool pump_once(int& out, std::string& out_text, int& err, std::string& err_text,
               Clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  if (out >= 0) fds[count++] = {out, POLLIN, 0};
  if (err >= 0) fds[count++] = {err, POLLIN, 0};
  // Counts as progress, so that pump() does not spin until the deadline with nothing to read.
  if (count == 0) return true;
  // The cast drops fractions: with 0.6 ms left, poll() gets 0 and pump() simply asks again. A
  // deadline in the past also becomes 0, so data that is ready is still taken.
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  int ready = ::poll(fds, count, static_cast<int>(left));
  if (ready < 0 && errno == EINTR) return false;
  if (ready < 0) fail("poll");
  if (ready == 0) return false;
  for (int i = 0; i < count; ++i) {
    // A hang-up sets revents even without data; the read below then returns 0 and closes the
    // stream.
    if (fds[i].revents == 0) continue;
    // The index says nothing about the stream, because a closed one is left out of fds: with out
    // at -1, fds[0] is standard error. The reference lets close_fd() reset the caller's
    // descriptor.
    int& fd = fds[i].fd == out ? out : err;
    std::string& text = fds[i].fd == out ? out_text : err_text;
    char buffer[65536];
    // One read for each ready stream per call. From a packet-mode pipe it returns a single packet,
    // which read_once() builds on.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, n);
    else if (n == 0 || errno != EINTR)
      close_fd(fd);
  }
  return true;
}

// Waits for the child's end until the deadline, then kills it.
void reap(pid_t pid, Clock::time_point deadline, Result& result) {
  int status = 0;
  rusage usage{};
  for (;;) {
    // Asking with WNOHANG every 2 ms gives the wait a deadline, and wait4() also yields the peak
    // memory. A child killed below is collected with waitpid(), so its peak_kib stays 0.
    pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      result.peak_kib = usage.ru_maxrss;
      break;
    }
    if (done < 0 && errno != EINTR) fail("waitpid");
    // Tested after wait4(), so a child that has already ended is not marked as timed out, even
    // when the deadline has passed.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

std::string Result::status() const {
  // Comes first because a child killed at the deadline normally has a terminating signal set as
  // well.
  if (timed_out) return "timed out";
  if (exited) return "exit " + std::to_string(exit_code);
  return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

Result run(const std::string& program, const Options& options) {
  Running running(program, options);
  return running.wait();
}

std::optional<std::string> missing_wrapper() {
  const auto words = wrapper_words();
  if (words.empty() || find_program(words[0])) return std::nullopt;
  return words[0];
}

Running::Running(const std::string& program, const Options& options) : timeout_(options.timeout) {
  if (options.wrapped && !wrapper_words().empty()) {
    // mkstemp() replaces the X's in place and creates the file, which reserves the name; the
    // descriptor itself is not needed.
    std::string pattern = (std::filesystem::temp_directory_path() / "wrapper.XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) fail("mkstemp");
    ::close(fd);
    wrapper_log_ = pattern;
  }
  try {
    Child child = spawn(program, options, wrapper_log_);
    pid_ = child.pid;
    out_fd_ = child.out;
    err_fd_ = child.err;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the report file is
    // removed here.
    if (!wrapper_log_.empty()) ::unlink(wrapper_log_.c_str());
    throw;
  }
}

Running::~Running() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  // After wait() the pid is no longer this child's and the system may have given it to another
  // process, so it must not be signalled.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!wrapper_log_.empty()) ::unlink(wrapper_log_.c_str());
}

bool Running::pump(Clock::time_point deadline) {
  // Goes round again after an interrupted or early poll. The test at the end grants one attempt
  // even when the deadline is already past.
  do {
    if (pump_once(out_fd_, out_, err_fd_, err_, deadline)) return true;
  } while (Clock::now() < deadline);
  return false;
}

std::optional<std::string> Running::read_line() { return read_line(timeout_); }

std::optional<std::string> Running::read_line(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // With out_ at "ab\ncd" and consumed_ at 0, end is 2, "ab\n" is returned and consumed_ becomes
    // 3. "cd" then waits for its newline.
    size_t end = out_.find('\n', consumed_);
    if (end != std::string::npos) {
      std::string line = out_.substr(consumed_, end + 1 - consumed_);
      consumed_ = end + 1;
      return line;
    }
    // Text after the last newline is not returned as a line; it stays in out() and in the result
    // of wait().
    if (out_fd_ < 0) return std::nullopt;
    if (!pump(deadline)) {
      timed_out_ = true;
      return std::nullopt;
    }
  }
}

std::optional<std::string> Running::read_once() {
  // Text left over would be joined with the new read, and one packet could not be told from the
  // next.
  if (consumed_ != out_.size())
    throw std::logic_error("read_once: output read before is not handed out");
  const auto deadline = Clock::now() + timeout_;
  // pump() also returns when just standard error brought something, hence the loop.
  while (out_.size() == consumed_) {
    if (out_fd_ < 0) return std::nullopt;
    if (!pump(deadline)) {
      timed_out_ = true;
      return std::nullopt;
    }
  }
  std::string text = out_.substr(consumed_);
  consumed_ = out_.size();
  return text;
}

void Running::close_out() { close_fd(out_fd_); }

void Running::send_signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

Result Running::wait() {
  // The child can be reaped once; later calls get the stored result.
  if (reaped_) return result_;
  const auto deadline = Clock::now() + timeout_;
  // Drained before reaping, because a child blocked on a full pipe would never end. The loop stops
  // when both streams are closed or time is up.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && pump(deadline)) {
  }
  // A child may close its outputs and run on, so it gets what is left of the same deadline.
  reap(pid_, deadline, result_);
  reaped_ = true;
  // Whatever a killed child left in the pipes.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && pump(Clock::now() + milliseconds(100))) {
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
  // An earlier read_line() or read_once() that ran out of time marks the result too, even if the
  // child then ended by itself.
  result_.timed_out = result_.timed_out || timed_out_;
  result_.out = out_;
  result_.err = err_;
  // Read after the reap, when the wrapper has ended; the destructor deletes the file.
  if (!wrapper_log_.empty()) result_.wrapper_log = read_file(wrapper_log_);
  return result_;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "e2e.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error_code, a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before path_, so the directory exists when the path is formed.
Fifo::Fifo() : path_(dir_.file("reads")) {
  if (::mkfifo(path_.c_str(), 0600) != 0) fail("mkfifo");
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) fail("open " + path_);
}

// The directory goes with the pipe in it.
Fifo::~Fifo() { close(); }

void Fifo::send(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    // write() may take part of the data; done moves past what was taken and the loop sends the
    // rest.
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write " + path_);
    done += n;
  }
}

void Fifo::close() { close_fd(fd_); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test_support
