// A private session bus with a configuration of its own, so that no service
// of this machine is started on it: for the companion's tests and benchmark.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace test_support {

class SessionBus {
 public:
  // Starts dbus-daemon; throws std::runtime_error with its standard error
  // when it prints no address.
  SessionBus();

  const std::string& address() const { return address_; }
  // The variable that puts a program on this bus.
  std::pair<std::string, std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS", address_}; }

  // The name has an owner on the bus now (asked with dbus-send).
  bool has_owner(const std::string& name) const;

  // Sends the daemon a signal: SIGSTOP plays a bus that never answers.
  void send_signal(int signal) { daemon_->send_signal(signal); }
  // The unique names queued for the name, its owner first.
  std::vector<std::string> queued_owners(const std::string& name) const;

  // Ends the daemon, so that every connection closes, and starts another at
  // the same address.
  void restart();

 private:
  void start();

  TempDir dir_;
  std::optional<Running> daemon_;  // killed and reaped first
  std::string address_;
};

}  // namespace test_support
