#include "private_bus.h"

#include <stdexcept>

namespace test_support {

SessionBus::SessionBus() {
  write_file(dir_.file("bus.conf"),
             "<busconfig><type>session</type><listen>unix:dir=" + dir_.path() +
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
  address_ = line->substr(0, line->size() - 1);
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
  return run(DBUS_SEND, options).out.find("boolean true") != std::string::npos;
}

}  // namespace test_support
