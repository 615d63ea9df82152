// A stand-in for the companion's state service on the session bus: it owns
// io.github.veltrac.Veltrac and offers the Headset1 interface's properties
// with the values given on its command line, which need not be ones the
// companion would give (a battery of +Inf or 150). Stopped with SIGSTOP, it
// holds the name and answers nothing.
//
//   test_state_service [--connected=yes|no] [--battery=NUMBER]
//                      [--charging=WORD] [--microphone=WORD]
//
// NUMBER is read by strtod ("inf", "nan", "1e300", "-5").
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Values {
  int connected = 1;
  double battery = -1;
  std::string charging = "unknown";
  std::string microphone = "unknown";
};
Values values;

int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void*,
             sd_bus_error*) {
  const std::string_view property = name;
  if (property == "Connected") return sd_bus_message_append(reply, "b", values.connected);
  if (property == "Battery") return sd_bus_message_append(reply, "d", values.battery);
  if (property == "Charging") return sd_bus_message_append(reply, "s", values.charging.c_str());
  return sd_bus_message_append(reply, "s", values.microphone.c_str());
}

const sd_bus_vtable HEADSET[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Connected", "b", property, 0, 0),
    SD_BUS_PROPERTY("Battery", "d", property, 0, 0),
    SD_BUS_PROPERTY("Charging", "s", property, 0, 0),
    SD_BUS_PROPERTY("Microphone", "s", property, 0, 0),
    SD_BUS_VTABLE_END,
};

bool option(std::string_view argument) {
  const auto value = [&](std::string_view name) -> const char* {
    return argument.starts_with(name) ? argument.data() + name.size() : nullptr;
  };
  if (const char* v = value("--connected=")) {
    values.connected = std::strcmp(v, "yes") == 0;
  } else if (const char* v = value("--battery=")) {
    char* end = nullptr;
    values.battery = std::strtod(v, &end);
    return *v && !*end;
  } else if (const char* v = value("--charging=")) {
    values.charging = v;
  } else if (const char* v = value("--microphone=")) {
    values.microphone = v;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!option(argv[i])) {
      std::fprintf(stderr, "test_state_service: bad argument '%s'\n", argv[i]);
      return 2;
    }
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/io/github/veltrac/Veltrac",
                               "io.github.veltrac.Veltrac.Headset1", HEADSET, nullptr) < 0 ||
      sd_bus_request_name(bus, "io.github.veltrac.Veltrac", 0) < 0) {
    std::fprintf(stderr, "test_state_service: cannot set up on the session bus\n");
    return 1;
  }
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
