/*
 * Wraps the system calls around a child process: descriptors, pipes, signals, spawning and
 * reaping, and bounded reads of regular files. Signals::block() comes first, since Child::spawn()
 * takes from its result the mask and the default actions the child gets; a SIGCHLD from
 * Signals::next() then tells that Child::try_reap() is worth a call. A moved-from Fd, Signals or
 * Child no longer acts on what it gave away. Setup failures come back as text, and those of
 * read_file() as a FileFailure for describe().
 */
#include "process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include "escape.h"

extern char** environ;

namespace Veltrac::companion {
namespace {

std::string system_failure(const std::string& what, int error_number = errno) {
  return what + ": " + std::strerror(error_number);
}

bool ignored(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<Pipe, std::string> make_pipe() {
  int ends[2];
  // Close-on-exec keeps both ends out of a program started later, except for copies made by
  // dup2(), which lose the flag. A write end left open there would keep the reader from seeing end
  // of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(system_failure("pipe"));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

std::expected<Signals, std::string> Signals::block() {
  Signals signals;
  sigset_t set;  // blocked and read from the signalfd
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    if (!ignored(signal)) sigaddset(&set, signal);
  // An ignored SIGCHLD would reap the child before its status is read.
  std::signal(SIGCHLD, SIG_DFL);
  sigaddset(&set, SIGCHLD);
  // Blocked before the signalfd exists: a signal that is not blocked takes its usual action
  // instead of waiting to be read.
  if (::sigprocmask(SIG_BLOCK, &set, &signals.old_mask_) != 0)
    return std::unexpected(system_failure("sigprocmask"));
  // From here on the destructor restores the old mask, also when signalfd() fails below.
  signals.restore_ = true;
  signals.fd_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals.fd_) return std::unexpected(system_failure("signalfd"));

  // The child's: these, the parent-death signal and SIGPIPE (ignored here)
  // at their defaults and not blocked.
  signals.handled_ = set;
  // Added even when the caller ignores SIGTERM: it is the child's parent-death signal, and ignored
  // it would not end the child. The signalfd reads `set`, which stays as it was.
  sigaddset(&signals.handled_, SIGTERM);
  sigaddset(&signals.handled_, SIGPIPE);
  signals.child_mask_ = signals.old_mask_;
  // A SIGINT or SIGHUP the caller ignores is not in handled_, so the child keeps the caller's mask
  // and action for it.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE})
    if (sigismember(&signals.handled_, signal)) sigdelset(&signals.child_mask_, signal);
  return signals;
}

Signals::Signals(Signals&& other) noexcept
    : fd_(std::move(other.fd_)),
      old_mask_(other.old_mask_),
      child_mask_(other.child_mask_),
      handled_(other.handled_),
      restore_(std::exchange(other.restore_, false)) {}

Signals::~Signals() {
  fd_.reset();
  // A moved-from object leaves the mask to its new owner. Restoring it delivers a signal still
  // pending, which may end the process.
  if (!restore_) return;
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::optional<int> Signals::next() {
  signalfd_siginfo info;
  for (;;) {
    // The signalfd does not block: with nothing pending the read fails with EAGAIN and gives
    // nullopt, so a caller can loop until then.
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::expected<Child, std::string> Child::spawn(const std::string& path, Fd out, Fd err,
                                               const Signals& signals) {
  auto report = make_pipe();  // carries exec's errno; a successful exec closes it
  if (!report) return std::unexpected(report.error());
  // Built before fork(), since allocating memory in the child is not async-signal-safe.
  std::vector<char> program(path.begin(), path.end());
  program.push_back('\0');
  char* const argv[] = {program.data(), nullptr};
  // Taken before fork(): if the companion dies before the child's prctl() call, no parent-death
  // signal comes, but getppid() no longer matches.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(system_failure("fork"));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    for (int signal = 1; signal < NSIG; ++signal)
      if (sigismember(&signals.handled(), signal) == 1) ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &signals.child_mask(), nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the companion is gone already
    if (::dup2(out.get(), STDOUT_FILENO) < 0 || ::dup2(err.get(), STDERR_FILENO) < 0) {
      const int error = errno;
      (void)!::write(report->write.get(), &error, sizeof error);
      ::_exit(127);
    }
    ::execve(argv[0], argv, environ);
    const int error = errno;
    (void)!::write(report->write.get(), &error, sizeof error);
    ::_exit(127);
  }
  // Owns the process from here on, so the error return below also reaps it.
  Child child(pid);
  // The parent's write end must be closed first, or the read below would wait for ever after a
  // successful exec.
  report->write.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(report->read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got > 0) return std::unexpected(system_failure("cannot run " + escaped(path), error));
  return child;
}

Child::~Child() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void Child::send_signal(int signal) const {
  // kill() with -1 would signal every process it may reach, so a reaped or moved-from child is
  // skipped.
  if (pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> Child::try_reap() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done != pid_) return std::nullopt;
  // Once reaped, the pid may be given to another process; neither send_signal() nor the destructor
  // may use it again.
  pid_ = -1;
  return status;
}

std::expected<std::string, std::string> own_path() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) return std::unexpected(system_failure("/proc/self/exe"));
  // readlink() cuts a long path without an error, so a full buffer may hold only a part.
  if (static_cast<std::size_t>(n) == sizeof path)
    return std::unexpected(std::string("/proc/self/exe: path too long"));
  return std::string(path, static_cast<std::size_t>(n));
}

std::string file_kind(unsigned type) {
  switch (type) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "a file of another kind";
  }
}

std::string describe(const FileFailure& failure) {
  // No S_IF type is 0, so 0 marks a failure that carries an errno.
  if (failure.type == 0) return std::strerror(failure.error_number);
  return file_kind(failure.type) + ", not a regular file";
}

std::expected<FileText, FileFailure> read_file(const std::string& path, std::size_t limit) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::unexpected(FileFailure{errno});
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(FileFailure{errno});
  if (!S_ISREG(status.st_mode))
    return std::unexpected(FileFailure{0, static_cast<unsigned>(status.st_mode & S_IFMT)});
  FileText read;
  char buffer[4096];
  while (read.text.size() <= limit) {
    // Reads at most one byte past the limit, enough to know there is more: with a limit of 10, an
    // 11th byte sets `more` and is cut off below, while a file of exactly 10 leaves it false.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - read.text.size());
    const ssize_t n = ::read(file.get(), buffer, wanted);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileFailure{errno});
    }
    read.text.append(buffer, static_cast<std::size_t>(n));
  }
  if (read.text.size() > limit) {
    read.text.resize(limit);
    read.more = true;
  }
  return read;
}

}  // namespace Veltrac::companion
