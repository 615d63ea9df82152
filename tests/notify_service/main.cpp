// test_notification_service: a freedesktop notification service on the session bus for the
// tests. It answers Notify with ids of its own, logs every call in the format of
// python-dbusmock's notification daemon, and on request holds, refuses, delays or closes the
// notifications it is sent; with --own it also holds another name, as a program that takes a
// companion's name would. SIGTERM and SIGINT end it with status 0.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr std::string_view USAGE =
    "usage: test_notification_service [--log FILE] [--log-limit N] [--stall] [--error] "
    "[--error-text TEXT] [--close] "
    "[--delay-ms N] [--markup] [--own NAME]\n";

// The freeing function is part of the type, so the pointers below store nothing besides the
// pointer itself. unique_ptr calls the deleter only for a pointer that is not null, so members
// never set up cost nothing at the end.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bus = std::unique_ptr<sd_bus, Deleter<sd_bus_flush_close_unref>>;
using Event = std::unique_ptr<sd_event, Deleter<sd_event_unref>>;
using Source = std::unique_ptr<sd_event_source, Deleter<sd_event_source_unref>>;
using Slot = std::unique_ptr<sd_bus_slot, Deleter<sd_bus_slot_unref>>;
using Message = std::unique_ptr<sd_bus_message, Deleter<sd_bus_message_unref>>;

// A file descriptor and its closing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Leaves -1 in the source, so that only one of the two objects closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap hands the old descriptor to the source, which closes it when it is destroyed; for a
  // temporary, as in start(), that is at the end of the statement.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    // 0 is a valid descriptor; only negative values stand for none.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Options {
  std::optional<std::string> log;
  // Counts Notify lines alone; the other calls are logged whatever the limit. Without a value
  // there is no limit, and 0 logs no Notify at all.
  std::optional<std::uint64_t> log_limit;
  // Holds every Notify from the start until SIGUSR1 comes.
  bool stall = false;
  bool error = false;
  std::string error_text = "refused by the test service";  // the refusal's message
  bool close = false;
  bool markup = false;
  std::uint64_t delay_ms = 0;
  std::string own;  // a name held besides the service's, none when empty
};

// Stops at the first argument it cannot use and returns the message for it. When an option is
// repeated, the last value counts.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option. It
    // is taken whatever it looks like: after "--log", "--stall" is a file name.
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
      return argv[++i];
    };
    // The whole text must be an unsigned decimal number. "12x" stops before the end, "-1" and an
    // empty text do not start with a digit, and a number beyond 64 bits gives an error code; each
    // is refused.
    auto number = [&]() -> std::expected<std::uint64_t, std::string> {
      const auto text = value();
      if (!text) return std::unexpected(text.error());
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
      if (ec != std::errc() || end != text->data() + text->size() || text->empty())
        return std::unexpected(std::string(arg) + ": not a number: " + std::string(*text));
      return n;
    };
    if (arg == "--stall") {
      options.stall = true;
    } else if (arg == "--error") {
      options.error = true;
    } else if (arg == "--error-text") {
      const auto text = value();
      if (!text) return std::unexpected(text.error());
      // The text alone is enough to refuse calls, without "--error" beside it.
      options.error = true;
      options.error_text = std::string(*text);
    } else if (arg == "--close") {
      options.close = true;
    } else if (arg == "--markup") {
      options.markup = true;
    } else if (arg == "--log") {
      const auto file = value();
      if (!file) return std::unexpected(file.error());
      options.log = std::string(*file);
    } else if (arg == "--own") {
      const auto name = value();
      if (!name) return std::unexpected(name.error());
      options.own = std::string(*name);
    } else if (arg == "--log-limit" || arg == "--delay-ms") {
      const auto n = number();
      if (!n) return std::unexpected(n.error());
      if (arg == "--log-limit")
        options.log_limit = *n;
      else
        options.delay_ms = *n;
    } else {
      return std::unexpected("unknown option: " + std::string(arg));
    }
  }
  return options;
}

// Takes the negative errno that the sd-bus and sd-event functions return; callers of plain system
// calls pass -errno to match.
std::string failure(std::string_view what, int negative_errno) {
  return std::string(what) + ": " + std::strerror(-negative_errno);
}

void append_quoted(std::string& out, const char* text) {
  out += '"';
  for (const char* c = text; *c; ++c) {
    // A newline in a summary or body would split the log entry, and each call must stay on one
    // line.
    if (*c == '\n')
      out += "\\n";
    else
      out += *c;
  }
  out += '"';
}

// Reads a number of the basic type `type` and appends it in decimal.
template <class T>
int append_number(sd_bus_message* m, char type, std::string& out) {
  // T must have exactly the size sd-bus writes for this type, as the read goes through an untyped
  // pointer.
  T v{};
  const int r = sd_bus_message_read_basic(m, type, &v);
  if (r < 0) return r;
  // Enough for the 20 digits of the largest 64-bit number and for the shortest form of any double.
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, +v).ptr);  // + makes a byte a number
  return r;
}

// Appends the value at the message's read position as python-dbusmock logs it: numbers in
// decimal, booleans as True and False, strings quoted, arrays as [...], dictionaries as
// {key: value, ...}, structures as (...), a variant as its value.
int append_value(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  // Callers check for the end first, so finding no value here means a malformed message and not a
  // normal end.
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  switch (type) {
    case 'a':
    case 'r':
    case 'e':
    case 'v': {
      // Copied so that the signature does not depend on the message while its contents are read
      // below.
      const std::string inner = contents;
      // D-Bus sends a dictionary as an array of entries, so the array gets the braces and the
      // entry none. A hint "urgency" holding the byte 1 passes through array, entry and variant
      // and comes out as {"urgency": 1}.
      const bool dict = type == 'a' && inner.starts_with('{');
      const char* open = type == 'r' ? "(" : dict ? "{" : type == 'a' ? "[" : "";
      const char* close = type == 'r' ? ")" : dict ? "}" : type == 'a' ? "]" : "";
      if ((r = sd_bus_message_enter_container(m, type, inner.c_str())) < 0) return r;
      out += open;
      // Asks about the end of the current container, not of the message, so an empty array gives
      // [] at once. Inside an entry the separator between the two values is a colon.
      for (bool first = true; (r = sd_bus_message_at_end(m, false)) == 0; first = false) {
        if (!first) out += type == 'e' ? ": " : ", ";
        if ((r = append_value(m, out)) < 0) return r;
      }
      if (r < 0) return r;
      out += close;
      // Returns the read position to the enclosing container; without it the caller's loop would
      // go on asking about this one.
      return sd_bus_message_exit_container(m);
    }
    case 'y': return append_number<std::uint8_t>(m, type, out);
    case 'n': return append_number<std::int16_t>(m, type, out);
    case 'q': return append_number<std::uint16_t>(m, type, out);
    case 'i':
    case 'h': return append_number<std::int32_t>(m, type, out);
    case 'u': return append_number<std::uint32_t>(m, type, out);
    case 'x': return append_number<std::int64_t>(m, type, out);
    case 't': return append_number<std::uint64_t>(m, type, out);
    case 'd': return append_number<double>(m, type, out);
    case 'b': {
      // sd-bus writes a boolean as an int, so a bool here would be too small.
      int v = 0;
      if ((r = sd_bus_message_read_basic(m, type, &v)) >= 0) out += v ? "True" : "False";
      return r;
    }
    default: {  // s, o, g
      const char* v = nullptr;
      if ((r = sd_bus_message_read_basic(m, type, &v)) >= 0) append_quoted(out, v);
      return r;
    }
  }
}

// A Notify call waiting for its answer, and when it may be answered.
struct Held {
  // Holds a reference of its own, which keeps the message alive after the handler has returned.
  Message call;
  std::uint32_t id;
  // In microseconds of CLOCK_MONOTONIC, the clock that release() and the timer use.
  std::uint64_t due_usec;
};

// The service's state: its options, the log, the ids given, the loop, the bus and the held
// calls. The members are freed in reverse order: the held calls before the bus, the bus before
// the loop.
struct Service {
  Options options;
  Fd log;
  std::uint64_t notify_lines = 0;
  // Starts at 1, as 0 in replaces_id means that nothing is replaced.
  std::uint32_t next_id = 1;
  // Set once from the options; SIGUSR1 clears it and nothing sets it again.
  bool stalled = false;
  Event event;
  Bus bus;
  Slot object;
  Source timer;
  Source signals[3];
  // In arrival order, which is also the order in which calls fall due, since the delay is the same
  // for each. The front is therefore the next one, and a single timer is enough.
  std::deque<Held> held;

  // Logs the call as one line (its member and its arguments), written at once.
  int log_call(sd_bus_message* m) {
    if (log.get() < 0) return 0;
    const std::string_view member = sd_bus_message_get_member(m);
    // With a limit of 2 the first two Notify calls are logged and later ones are answered without
    // a line.
    if (member == "Notify" && options.log_limit && notify_lines >= *options.log_limit) return 0;
    std::string line(member);
    int r = 0;
    while ((r = sd_bus_message_at_end(m, true)) == 0) {
      line += ' ';
      if ((r = append_value(m, line)) < 0) return r;
    }
    if (r < 0) return r;
    // Logging has read all the arguments; the handler reads them again from the first one.
    if ((r = sd_bus_message_rewind(m, true)) < 0) return r;
    line += '\n';
    // A short write counts as a failure too. It asks the loop to end with status 1, while the
    // current call still goes on to its answer.
    if (::write(log.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "test_notification_service: cannot write the log: %s\n",
                   std::strerror(errno));
      sd_event_exit(event.get(), EXIT_FAILURE);
    }
    if (member == "Notify") ++notify_lines;
    return 0;
  }

  // A refused call gets the error alone: no id, and no close signal even with "--close".
  int answer(sd_bus_message* call, std::uint32_t id) {
    if (options.error)
      return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "%s",
                                        options.error_text.c_str());
    int r = sd_bus_reply_method_return(call, "u", id);
    if (r < 0 || !options.close) return r;
    // Sent after the reply, so that the client knows the id before it hears that it is closed.
    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_signal(bus.get(), &raw, PATH, INTERFACE, "NotificationClosed")) < 0)
      return r;
    const Message closed(raw);
    // Reason 1 means in the notification protocol that the notification expired.
    if ((r = sd_bus_message_append(closed.get(), "uu", id, 1u)) < 0) return r;
    // Addressed to the caller alone instead of being broadcast to everyone on the bus.
    if ((r = sd_bus_message_set_destination(closed.get(), sd_bus_message_get_sender(call))) < 0)
      return r;
    return sd_bus_send(bus.get(), closed.get(), nullptr);
  }

  // Answers the held calls that are due, in arrival order, and sets the timer for the next.
  int release() {
    std::uint64_t now = 0;
    int r = sd_event_now(event.get(), CLOCK_MONOTONIC, &now);
    if (r < 0) return r;
    while (!stalled && !held.empty() && held.front().due_usec <= now) {
      const Held first = std::move(held.front());
      held.pop_front();
      // A failed answer is reported and dropped, so that it does not keep the calls behind it
      // waiting.
      if ((r = answer(first.call.get(), first.id)) < 0)
        std::fprintf(stderr, "test_notification_service: cannot answer: %s\n", std::strerror(-r));
    }
    if (stalled || held.empty()) return 0;
    // A one-shot timer is off once it has fired, so it needs both a new time and to be switched on
    // again for the next call.
    if ((r = sd_event_source_set_time(timer.get(), held.front().due_usec)) < 0) return r;
    return sd_event_source_set_enabled(timer.get(), SD_EVENT_ONESHOT);
  }
};

// The vtable, the signals and the timer are all registered with the same pointer, so the Service
// must stay where it is while the loop runs.
Service& service(void* userdata) { return *static_cast<Service*>(userdata); }

int on_notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Service& s = service(userdata);
  int r = s.log_call(m);
  if (r < 0) return r;
  std::uint32_t replaces_id = 0;
  // Skips the application's name and reads no further than the id, the only argument the answer
  // depends on.
  if ((r = sd_bus_message_read(m, "su", nullptr, &replaces_id)) < 0) return r;
  // Only an id already given out is used again. With next_id at 3, a request to replace 2 gets 2,
  // while 0 or 7 gets 3 and moves next_id to 4. The id is fixed here, on arrival, also for a call
  // that is held or refused.
  const std::uint32_t id = replaces_id != 0 && replaces_id < s.next_id ? replaces_id : s.next_id++;
  // A handler that returns 0 leaves the call to other handlers, and in the end sd-bus answers
  // it with UnknownMethod: 1 marks it handled, answered now or later.
  if (!s.stalled && s.options.delay_ms == 0) return (r = s.answer(m, id)) < 0 ? r : 1;
  std::uint64_t now = 0;
  if ((r = sd_event_now(s.event.get(), CLOCK_MONOTONIC, &now)) < 0) return r;
  // The extra reference belongs to the queue. The delay is in milliseconds and the due time in
  // microseconds; a call that is only stalled is due at once and goes out when the stall ends.
  s.held.push_back({Message(sd_bus_message_ref(m)), id, now + s.options.delay_ms * 1000});
  // Only the first held call has to set the timer; release() sets it again for those behind it.
  // During a stall release() does nothing, and SIGUSR1 starts it.
  if (s.held.size() == 1 && (r = s.release()) < 0) return r;
  return 1;
}

int on_get_capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Service& s = service(userdata);
  if (const int r = s.log_call(m); r < 0) return r;
  // The number before the strings is the length of the array and must match them.
  if (s.options.markup) return sd_bus_reply_method_return(m, "as", 2, "body", "body-markup");
  return sd_bus_reply_method_return(m, "as", 1, "body");
}

int on_get_server_information(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (const int r = service(userdata).log_call(m); r < 0) return r;
  return sd_bus_reply_method_return(m, "ssss", "veltrac-test", "Veltrac", "1", "1.2");
}

// Logs the call and answers it empty. The id is not checked, and no NotificationClosed follows.
int on_close_notification(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (const int r = service(userdata).log_call(m); r < 0) return r;
  return sd_bus_reply_method_return(m, "");
}

// sd-bus compares a call's signature with the one given here before it runs the handler, so
// on_notify can read its first arguments without checking the rest.
const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS(
        "Notify",
        SD_BUS_ARGS("s", app_name, "u", replaces_id, "s", app_icon, "s", summary, "s", body, "as",
                    actions, "a{sv}", hints, "i", expire_timeout),
        SD_BUS_RESULT("u", id), on_notify, 0),
    SD_BUS_METHOD_WITH_ARGS("GetCapabilities", SD_BUS_NO_ARGS, SD_BUS_RESULT("as", capabilities),
                            on_get_capabilities, 0),
    SD_BUS_METHOD_WITH_ARGS("GetServerInformation", SD_BUS_NO_ARGS,
                            SD_BUS_RESULT("s", name, "s", vendor, "s", version, "s", spec_version),
                            on_get_server_information, 0),
    SD_BUS_METHOD_WITH_ARGS("CloseNotification", SD_BUS_ARGS("u", id), SD_BUS_NO_RESULT,
                            on_close_notification, 0),
    SD_BUS_SIGNAL_WITH_ARGS("NotificationClosed", SD_BUS_ARGS("u", id, "u", reason), 0),
    SD_BUS_VTABLE_END};

int on_signal(sd_event_source*, const struct signalfd_siginfo* info, void* userdata) {
  Service& s = service(userdata);
  if (info->ssi_signo != SIGUSR1) return sd_event_exit(s.event.get(), EXIT_SUCCESS);
  // Must come before release(), which answers nothing while the stall lasts. Calls whose delay has
  // not yet passed stay held, and the timer takes over.
  s.stalled = false;
  return s.release();
}

int on_timer(sd_event_source*, std::uint64_t, void* userdata) {
  return service(userdata).release();
}

// Sets up the loop, the signals and the bus, exports the object and then takes the name.
std::expected<void, std::string> start(Service& s) {
  if (s.options.log) {
    // Appends, so lines already in the file stay and several runs can share one log.
    const int fd = ::open(s.options.log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(failure(*s.options.log, -errno));
    s.log = Fd(fd);
  }
  s.stalled = s.options.stall;

  const int signals[] = {SIGTERM, SIGINT, SIGUSR1};
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : signals) sigaddset(&mask, signal);
  // The signals must be blocked before they are added to the loop: sd-event takes them through a
  // descriptor and refuses a signal that is not blocked.
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) < 0)
    return std::unexpected(failure("sigprocmask", -errno));

  sd_event* raw_event = nullptr;
  int r = sd_event_new(&raw_event);
  if (r < 0) return std::unexpected(failure("sd_event_new", r));
  // Handed to its owner at once, so that each error return below frees what has been set up so
  // far.
  s.event.reset(raw_event);
  for (int i = 0; i < 3; ++i) {
    sd_event_source* source = nullptr;
    if ((r = sd_event_add_signal(s.event.get(), &source, signals[i], on_signal, &s)) < 0)
      return std::unexpected(failure("sd_event_add_signal", r));
    s.signals[i].reset(source);
  }
  sd_event_source* timer = nullptr;
  // An accuracy of 1 µs: the default lets the timer fire up to 250 ms late.
  if ((r = sd_event_add_time(s.event.get(), &timer, CLOCK_MONOTONIC, 0, 1, on_timer, &s)) < 0)
    return std::unexpected(failure("sd_event_add_time", r));
  s.timer.reset(timer);
  // The timer was made with time 0, long past, and would fire in the first round. It stays off
  // until release() has a call to wait for.
  if ((r = sd_event_source_set_enabled(timer, SD_EVENT_OFF)) < 0)
    return std::unexpected(failure("sd_event_source_set_enabled", r));

  sd_bus* raw_bus = nullptr;
  if ((r = sd_bus_open_user(&raw_bus)) < 0)
    return std::unexpected(failure("cannot connect to the session bus", r));
  s.bus.reset(raw_bus);
  // A lost bus ends the loop with status 1.
  if ((r = sd_bus_set_exit_on_disconnect(s.bus.get(), 1)) < 0)
    return std::unexpected(failure("sd_bus_set_exit_on_disconnect", r));
  if ((r = sd_bus_attach_event(s.bus.get(), s.event.get(), SD_EVENT_PRIORITY_NORMAL)) < 0)
    return std::unexpected(failure("sd_bus_attach_event", r));
  sd_bus_slot* slot = nullptr;
  if ((r = sd_bus_add_object_vtable(s.bus.get(), &slot, PATH, INTERFACE, VTABLE, &s)) < 0)
    return std::unexpected(failure("sd_bus_add_object_vtable", r));
  s.object.reset(slot);
  // Taken after the object is in place, so that a client waiting for the name finds the methods
  // ready. With no flags the request fails at once if another program holds the name, instead of
  // queueing for it.
  if ((r = sd_bus_request_name(s.bus.get(), NAME, 0)) < 0)
    return std::unexpected(failure(std::string("cannot own ") + NAME, r));
  if (!s.options.own.empty() &&
      (r = sd_bus_request_name(s.bus.get(), s.options.own.c_str(), 0)) < 0)
    return std::unexpected(failure("cannot own " + s.options.own, r));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    // A string_view need not end in a zero byte, so the usage text is printed with its length.
    std::fprintf(stderr, "test_notification_service: %s\n%.*s", options.error().c_str(),
                 static_cast<int>(USAGE.size()), USAGE.data());
    return 1;
  }
  Service service;
  service.options = *options;
  if (const auto started = start(service); !started) {
    std::fprintf(stderr, "test_notification_service: %s\n", started.error().c_str());
    return 1;
  }
  // Returns the status given to sd_event_exit: 0 after SIGTERM or SIGINT, 1 after a failed log
  // write or a lost bus. A negative value is an error of the loop itself.
  const int r = sd_event_loop(service.event.get());
  if (r < 0) {
    std::fprintf(stderr, "test_notification_service: %s\n", std::strerror(-r));
    return 1;
  }
  return r;
}
