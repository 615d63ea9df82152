// The child process Veltrac-notify runs, its pipes and the signals that
// reach the companion.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace Veltrac::companion {

// One file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};
std::expected<Pipe, std::string> make_pipe();

// The signals the companion handles, blocked for the companion's life and
// read from a signalfd instead; the old mask comes back at destruction. They
// are the child's end and the termination signals SIGTERM, SIGINT and SIGHUP,
// but for those the caller ignores (nohup): they stay ignored.
class Signals {
 public:
  static std::expected<Signals, std::string> block();
  Signals(Signals&& other) noexcept;
  Signals& operator=(Signals&&) = delete;
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  ~Signals();

  int fd() const { return fd_.get(); }
  // The next pending signal, if any.
  std::optional<int> next();
  // The mask a child process starts with: the one from before, without the
  // signals handled here.
  const sigset_t& child_mask() const { return child_mask_; }
  // The signals a child process gets back with their default action.
  const sigset_t& handled() const { return handled_; }

 private:
  Signals() = default;

  Fd fd_;
  sigset_t old_mask_{};
  sigset_t child_mask_{};
  sigset_t handled_{};
  bool restore_ = false;
};

// A running child process, killed and reaped by the destructor if it has not
// been reaped before.
class Child {
 public:
  // Runs the program with no arguments, standard output and error on the
  // given descriptors, and the signals the companion handles (SIGPIPE and
  // SIGTERM among them) back at their defaults. The child gets SIGTERM when
  // the companion dies, whatever the companion's caller ignored.
  static std::expected<Child, std::string> spawn(const std::string& path, Fd out, Fd err,
                                                 const Signals& signals);
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  void send_signal(int signal) const;
  // The wait status once the child has ended; nullopt while it runs.
  std::optional<int> try_reap();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// The path of the program that runs, from /proc/self/exe.
std::expected<std::string, std::string> own_path();

// Why a file's text could not be read: the errno of the call that failed,
// or, for a file that is not a regular one, its type (S_IFIFO, S_IFCHR, ...).
struct FileFailure {
  int error_number = 0;
  unsigned type = 0;
};
// "No such file or directory"; "a FIFO, not a regular file".
std::string describe(const FileFailure& failure);
// "a FIFO", "a directory": a file's type (S_IFIFO, ...) in words.
std::string file_kind(unsigned type);

// A regular file's first `limit` bytes, and whether it holds more. The open
// cannot block (a FIFO), take a terminal or follow into a device: what is
// opened is checked to be a regular file before a byte is read.
struct FileText {
  std::string text;
  bool more = false;
};
std::expected<FileText, FileFailure> read_file(const std::string& path, std::size_t limit);

}  // namespace Veltrac::companion
