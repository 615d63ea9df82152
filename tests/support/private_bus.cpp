/*
 * Runs a dbus-daemon in a temporary directory and questions it through dbus-send child processes.
 * The constructor and restart() both go through start(), which writes the configuration, launches
 * the daemon and blocks until it has printed its address, so the bus is listening when either
 * returns. Configuration, socket and standard error log share the directory; the address is built
 * from the socket's path, not from the printed line.
 */
#include "private_bus.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace test_support {

SessionBus::SessionBus() { start(); }

void SessionBus::restart() {
  // The old daemon is killed and reaped here, before its socket file is unlinked: a killed daemon
  // leaves the file behind, and binding to an existing path fails.
  daemon_.reset();
  ::unlink(dir_.file("socket").c_str());
  start();
}

void SessionBus::start() {
  // One path, so that a daemon started again has the address of the last.
  write_file(dir_.file("bus.conf"),
             "<busconfig><type>session</type><listen>unix:path=" + dir_.file("socket") +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n");
  Options options;
  options.args = {"--config-file=" + dir_.file("bus.conf"), "--nofork", "--print-address=1"};
  options.err = Stream::file(dir_.file("stderr"));
  options.wrapped = false;
  daemon_.emplace(DBUS_DAEMON, options);
  const auto line = daemon_->read_line();
  if (!line)
    throw std::runtime_error("dbus-daemon printed no address: " + read_file(dir_.file("stderr")));
  // Without the daemon's guid, as a desktop session names its bus: a client
  // that connects again finds the daemon started again.
  address_ = "unix:path=" + dir_.file("socket");
}

bool SessionBus::has_owner(const std::string& name) const {
  Options options;
  options.args = {"--bus=" + address_,
                  "--print-reply",
                  "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner",
                  "string:" + name};
  options.wrapped = false;
  // A failed call prints no "boolean true" either, so it reads as a name without an owner.
  return run(DBUS_SEND, options).out.find("boolean true") != std::string::npos;
}

std::vector<std::string> SessionBus::queued_owners(const std::string& name) const {
  Options options;
  options.args = {"--bus=" + address_,
                  "--print-reply=literal",
                  "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.ListQueuedOwners",
                  "string:" + name};
  options.wrapped = false;
  std::istringstream reply(run(DBUS_SEND, options).out);
  std::vector<std::string> owners;
  // Unique names begin with ":", which sets them apart from the other words of the reply.
  for (std::string word; reply >> word;)
    if (word.starts_with(":")) owners.push_back(word);
  return owners;
}

}  // namespace test_support
