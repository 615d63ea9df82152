// A StatusNotifierWatcher and host on the session bus, run by the tests in
// place of a panel's: it owns org.kde.StatusNotifierWatcher, takes the
// items' registrations, and reads an item's properties when it registers
// and after each of its NewIcon, NewAttentionIcon, NewToolTip and NewStatus,
// as a host does.
// Each of these goes to the log, one line each.
//
//   test_tray_watcher --log FILE
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Opened by main() before the bus is processed, so the callbacks can write to it without a check.
FILE* log_file = nullptr;
// Filled by on_register() in the order of the calls and handed out by get_items().
std::vector<std::string> items;

void log_line(const std::string& line) {
  std::fprintf(log_file, "%s\n", line.c_str());
  // A test can read the log while this process runs, and lines already written survive when it is
  // killed.
  std::fflush(log_file);
}

std::string read_string(sd_bus* bus, const char* service, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus, service, "/StatusNotifierItem",
                                           "org.kde.StatusNotifierItem", name, &error, &value);
  // A failed read becomes part of the log line, "error " and the D-Bus error name if there is one,
  // and does not end the process. value is still null then, which free() accepts.
  std::string text = r < 0 ? std::string("error ") + (error.name ? error.name : "") : value;
  std::free(value);
  sd_bus_error_free(&error);
  return text;
}

std::string read_tooltip(sd_bus* bus, const char* service) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char *icon = nullptr, *title = nullptr, *body = nullptr;
  int r = sd_bus_get_property(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "ToolTip", &error, &reply, "(sa(iiay)ss)");
  // The fields can be read only in their order, so the array of pixmaps is skipped to reach the
  // title and the body. Once r is negative, the steps that remain are passed over.
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_read(reply, "s", &icon);
  if (r >= 0) r = sd_bus_message_skip(reply, "a(iiay)");
  if (r >= 0) r = sd_bus_message_read(reply, "ss", &title, &body);
  // The three strings belong to the reply, so they are copied into text before it is released.
  std::string text = r < 0 ? "error" : std::string("[") + icon + "] " + title + ": " + body;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return text;
}

// What a host shows of the item.
void log_item(sd_bus* bus, const char* service) {
  log_line("  IconName " + read_string(bus, service, "IconName") + " | AttentionIconName " +
           read_string(bus, service, "AttentionIconName") + " | Status " +
           read_string(bus, service, "Status") + " | ToolTip " + read_tooltip(bus, service));
}

int on_item_signal(sd_bus_message* message, void*, sd_bus_error*) {
  std::string line = sd_bus_message_get_member(message);
  const char* status = nullptr;
  // Just NewStatus has its argument logged, for example "NewStatus Active"; other signals appear
  // by name alone.
  if (line == "NewStatus" && sd_bus_message_read(message, "s", &status) > 0)
    line += std::string(" ") + status;
  log_line(line);
  // The signal does not carry the new values of the other properties, so they are fetched from its
  // sender.
  log_item(sd_bus_message_get_bus(message), sd_bus_message_get_sender(message));
  return 0;
}

int on_register(sd_bus_message* call, void*, sd_bus_error*) {
  const char* service = nullptr;
  // sd-bus turns a negative return value into an error reply to the caller.
  if (sd_bus_message_read(call, "s", &service) < 0) return -EINVAL;
  const char* sender = sd_bus_message_get_sender(call);
  sd_bus* bus = sd_bus_message_get_bus(call);
  // A unique name changes from run to run; the fixed words in its place give a line that can be
  // compared.
  log_line(std::string("RegisterStatusNotifierItem ") +
           (std::strcmp(service, sender) == 0 ? "(its unique name)" : service));
  items.push_back(std::string(sender) + "/StatusNotifierItem");
  // No member is named, so each signal of the interface from this sender reaches on_item_signal().
  // With no slot asked for, the match lasts as long as the connection.
  const std::string rule = std::string("type='signal',sender='") + sender +
                           "',path='/StatusNotifierItem',interface='org.kde.StatusNotifierItem'";
  sd_bus_add_match(bus, nullptr, rule.c_str(), on_item_signal, nullptr);
  // The reply must go before log_item(), which makes blocking calls to the item: an item that is
  // itself waiting for this reply could not answer them.
  const int r = sd_bus_reply_method_return(call, "");
  log_item(bus, sender);
  return r;
}

int get_items(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  // After a failed append the rest is skipped, and the negative r makes the property read fail.
  for (const auto& item : items)
    if (r >= 0) r = sd_bus_message_append(reply, "s", item.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int get_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  // This process plays the host as well, so an item that asks for one before it registers finds
  // it.
  return sd_bus_message_append(reply, "b", 1);
}

const sd_bus_vtable WATCHER[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_items, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_true, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--log") != 0) {
    std::fprintf(stderr, "usage: test_tray_watcher --log FILE\n");
    return 2;
  }
  // Appending keeps the lines of an earlier watcher that used the same file.
  log_file = std::fopen(argv[2], "a");
  sd_bus* bus = nullptr;
  // The object is added before the name is requested, so whoever sees the name appear finds the
  // methods in place. With flags 0 the request fails when the name is taken, and a second watcher
  // ends here.
  if (!log_file || sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", WATCHER, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) {
    std::fprintf(stderr, "test_tray_watcher: cannot set up on the session bus\n");
    return 1;
  }
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    // Sleeps only when nothing was processed. A positive r means more may be queued already, so
    // the loop asks again first.
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
