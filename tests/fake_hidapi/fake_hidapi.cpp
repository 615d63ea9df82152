// fake_hidapi: a stand-in for hidapi, loaded with LD_PRELOAD in front of the
// real library, so that the programs can be run against a scripted device.
//
// Environment:
//   FAKE_HIDAPI_SCENARIO  the scenario file (required once a hid_* function is called)
//   FAKE_HIDAPI_LOG       optional log file; one line per call, appended with a
//                         single write(2), so every line is complete even when the
//                         process dies by a signal:
//                           hid_init
//                           hid_enumerate 0000 0000
//                           hid_free_enumeration          (or "hid_free_enumeration (null)")
//                           hid_open 1b1c 0a6b (null)     (or the serial, non-ASCII as '?')
//                           hid_read 64                   (the length asked for)
//                           hid_error null | hid_error handle
//                           hid_close
//                           hid_exit | hid_read_timeout | hid_set_nonblocking | ... (stray calls)
//
// Scenario format: one directive per line; blank lines and lines starting with
// '#' are ignored; tokens are separated by blanks. TEXT is either `null` (a null
// pointer) or a double-quoted string.
//
//   init INT                   result of hid_init (default 0)
//   device KEY=VALUE...        appends a record to the list hid_enumerate returns;
//                              without any record the list is a null pointer.
//                              keys (left out: 0 or null):
//                                path=TEXT (narrow; \u{..} above 0x7f is UTF-8 encoded)
//                                vid= pid= release= usage_page= usage= (hex)
//                                interface= bus= (decimal, may be negative)
//                                serial= manufacturer= product= (TEXT, wide)
//   open ok                    hid_open returns a handle (the default)
//   open fail TEXT             hid_open returns null; hid_error(NULL) returns TEXT
//   fifo PATH                  once the file's own read steps have run out, each
//                              further step is the next line read from PATH (opened
//                              on first use, so the open blocks until a writer exists)
//
// Read steps, carried out in order by the successive hid_read calls:
//   read HEX...                delivers these bytes; XX*N stands for N copies of XX;
//                              `read` alone delivers 0 bytes; more than the length
//                              asked for is cut to that length
//   read fail TEXT             hid_read returns -1; from then on hid_error(handle)
//                              returns TEXT
//   sleep MS                   waits MS milliseconds, then goes on with the next step
//                              within the same hid_read
//   repeat N STEP              STEP (a read step) N times
//   repeat N                   the steps up to the matching `end`, N times (nests)
//   end
// A FIFO line holds one step (`repeat N STEP` included, the block form not).
//
// Quoted text is UTF-8 with the escapes \\ \" \n \r \t and \u{HEX}; \u{HEX} puts
// the raw 32-bit code unit HEX into the wide text, valid or not: \u{d800},
// \u{110000}, \u{ffffffff} (-1) and \u{80000000} are all allowed. \u{0} ends the
// text at that point, as the terminating zero would.
//
// When the steps run out (and the FIFO, if any, has reached end of file), every
// further hid_read fails and hid_error(handle) returns
// "fake_hidapi: no more reads in the scenario".
// Before any failure hid_error returns "Success", as the hidraw backend does.
// Each hid_enumerate builds a fresh list on the heap and the stand-in keeps no
// plain pointer to it, so a list that is never freed is a definite leak under
// valgrind.
//
// Misuse is made loud: a malformed scenario; a stray call (hid_exit,
// hid_read_timeout, hid_set_nonblocking, and hid_open_path, hid_write, the
// report and string getters); a read, hid_error or close of a handle that is not
// open; a second hid_open while the device is open; a second hid_enumerate before
// the list is freed; freeing a list that is not the one handed out. Each is
// described on standard error with the prefix "fake_hidapi: " (calls are logged
// first) and ends the process with abort(). hid_version and hid_version_str are
// left to the real library.
//
// Example:
//   init 0
//   device path="/dev/hidraw0" vid=1b1c pid=0a6b serial=null product="Headset" interface=3 bus=1
//   open ok
//   read 00 00 00 0F 00 55 03 00*57
//   sleep 100
//   repeat 3 read 00 00 00 10 00 01
//   read
//   read fail "Input/output error"

#include <hidapi.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

struct hid_device_ {
    int unused;
};

namespace {

struct Text {
    bool null = true;
    std::wstring units;
    const wchar_t* get() const { return null ? nullptr : units.c_str(); }
};

enum class StepKind { Read, Fail, Sleep, RepeatBegin, RepeatEnd };

struct Step {
    StepKind kind = StepKind::Read;
    std::vector<unsigned char> bytes;  // Read
    Text text;                         // Fail
    long number = 0;                   // Sleep: milliseconds; RepeatBegin: count
    size_t match = 0;                  // RepeatBegin: index of its end; RepeatEnd: of its begin
};

// One record of the enumeration, kept apart from the lists handed out.
struct DeviceRecord {
    hid_device_info fields{};  // the numbers; the pointers stay null here
    Text path, serial, manufacturer, product;
};

struct Loop {
    size_t begin;
    long remaining;
};

struct Scenario {
    int init_result = 0;
    std::vector<DeviceRecord> devices;
    uintptr_t list_key = 0;  // the list handed out and not yet freed, disguised (see list_key_of)
    bool open_ok = true;
    Text open_error;
    std::string fifo_path;
    FILE* fifo = nullptr;
    bool fifo_done = false;
    std::deque<Step> steps;  // a deque keeps the failure texts in place while FIFO steps are added
    size_t next = 0;
    std::vector<Loop> loops;
    const Text* read_error = nullptr;
    bool device_open = false;
};

const Text success_text{false, L"Success"};
const Text exhausted_text{false, L"fake_hidapi: no more reads in the scenario"};
hid_device_ the_device{};
Scenario* current = nullptr;

// ---- logging and dying ----------------------------------------------------

int log_fd() {
    static int fd = -2;
    if (fd == -2) {
        const char* path = std::getenv("FAKE_HIDAPI_LOG");
        fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

void log_call(const char* format, ...) {
    if (log_fd() < 0) return;  // formatting costs more than a whole report
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
    line[length++] = '\n';
    (void)!write(log_fd(), line, length);
}

[[noreturn]] void die(const char* format, ...) {
    char message[512];
    int length = std::snprintf(message, sizeof message, "fake_hidapi: ");
    va_list args;
    va_start(args, format);
    int rest = std::vsnprintf(message + length, sizeof message - length - 1, format, args);
    va_end(args);
    if (rest > 0) length += rest;
    if (length > static_cast<int>(sizeof message) - 2) length = sizeof message - 2;
    message[length++] = '\n';
    (void)!write(2, message, length);
    std::abort();
}

[[noreturn]] void stray(const char* name) {
    log_call("%s", name);
    die("unexpected call to %s", name);
}

// ---- parsing ----------------------------------------------------------------

struct Parser {
    const char* source;  // file name for messages
    int line_number;
    std::string line;
    size_t pos = 0;

    [[noreturn]] void fail(const char* what) const {
        die("%s:%d: %s: %s", source, line_number, what, line.c_str());
    }
    void skip_blanks() {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    }
    bool at_end() {
        skip_blanks();
        return pos >= line.size();
    }
    std::string word() {  // up to a blank, an '=' or the end
        skip_blanks();
        size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r' && line[pos] != '=') ++pos;
        return line.substr(start, pos - start);
    }
    long number(int base) {
        std::string w = word();
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(w.c_str(), &end, base);
        if (w.empty() || *end != '\0' || errno != 0) fail("bad number");
        return value;
    }
    unsigned long hex_value(size_t& i, size_t stop) {
        unsigned long value = 0;
        size_t start = i;
        for (; i < stop; ++i) {
            char c = line[i];
            int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
            if (digit < 0) break;
            value = value * 16 + digit;
            if (value > 0xFFFFFFFFul) fail("code unit beyond 32 bits");
        }
        if (i == start) fail("hex digits expected");
        return value;
    }
    // Decodes one UTF-8 sequence of the scenario line starting at pos.
    wchar_t utf8_unit() {
        unsigned char lead = line[pos];
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || pos + extra >= line.size()) fail("bad UTF-8 in text");
        unsigned long value = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char c = line[pos + k];
            if ((c & 0xC0) != 0x80) fail("bad UTF-8 in text");
            value = value << 6 | (c & 0x3F);
        }
        pos += extra + 1;
        return static_cast<wchar_t>(value);
    }
    Text text() {
        skip_blanks();
        if (line.compare(pos, 4, "null") == 0) {
            pos += 4;
            return Text{};
        }
        if (pos >= line.size() || line[pos] != '"') fail("text expected (null or \"...\")");
        ++pos;
        Text result{false, {}};
        bool ended = false;  // after \u{0}
        for (;;) {
            if (pos >= line.size()) fail("unterminated text");
            char c = line[pos];
            if (c == '"') {
                ++pos;
                return result;
            }
            wchar_t unit;
            if (c == '\\') {
                if (pos + 1 >= line.size()) fail("unterminated escape");
                char e = line[pos + 1];
                pos += 2;
                if (e == '\\') unit = L'\\';
                else if (e == '"') unit = L'"';
                else if (e == 'n') unit = L'\n';
                else if (e == 'r') unit = L'\r';
                else if (e == 't') unit = L'\t';
                else if (e == 'u') {
                    if (pos >= line.size() || line[pos] != '{') fail("\\u{HEX} expected");
                    size_t i = pos + 1;
                    unsigned long value = hex_value(i, line.size());
                    if (i >= line.size() || line[i] != '}') fail("\\u{HEX} expected");
                    pos = i + 1;
                    unit = static_cast<wchar_t>(static_cast<int>(static_cast<unsigned int>(value)));
                } else {
                    fail("unknown escape");
                }
            } else {
                unit = utf8_unit();
            }
            if (unit == 0) ended = true;
            if (!ended) result.units.push_back(unit);
        }
    }
};

std::string narrow(const Text& text) {
    std::string out;
    for (wchar_t w : text.units) {
        unsigned long c = static_cast<unsigned int>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18 & 0x07));
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

template <typename T>
T* heap_copy(const T* source, size_t count) {
    T* copy = static_cast<T*>(std::malloc(count * sizeof(T)));
    if (!copy) die("out of memory");
    std::memcpy(copy, source, count * sizeof(T));
    return copy;
}

wchar_t* heap_wide(const Text& text) {
    return text.null ? nullptr : heap_copy(text.units.c_str(), text.units.size() + 1);
}

DeviceRecord parse_device(Parser& p) {
    DeviceRecord device;
    hid_device_info& record = device.fields;
    Text &path = device.path, &serial = device.serial, &manufacturer = device.manufacturer, &product = device.product;
    while (!p.at_end()) {
        std::string key = p.word();
        if (p.pos >= p.line.size() || p.line[p.pos] != '=') p.fail("KEY=VALUE expected");
        ++p.pos;
        if (key == "path") path = p.text();
        else if (key == "serial") serial = p.text();
        else if (key == "manufacturer") manufacturer = p.text();
        else if (key == "product") product = p.text();
        else if (key == "vid") record.vendor_id = static_cast<unsigned short>(p.number(16));
        else if (key == "pid") record.product_id = static_cast<unsigned short>(p.number(16));
        else if (key == "release") record.release_number = static_cast<unsigned short>(p.number(16));
        else if (key == "usage_page") record.usage_page = static_cast<unsigned short>(p.number(16));
        else if (key == "usage") record.usage = static_cast<unsigned short>(p.number(16));
        else if (key == "interface") record.interface_number = static_cast<int>(p.number(10));
        else if (key == "bus") record.bus_type = static_cast<hid_bus_type>(p.number(10));
        else p.fail("unknown device key");
    }
    return device;
}

// A fresh list on the heap, as hidapi builds it.
hid_device_info* build_list(const std::vector<DeviceRecord>& devices) {
    hid_device_info* list = nullptr;
    hid_device_info** tail = &list;
    for (const DeviceRecord& device : devices) {
        hid_device_info record = device.fields;
        if (!device.path.null) {
            std::string bytes = narrow(device.path);
            record.path = heap_copy(bytes.c_str(), bytes.size() + 1);
        }
        record.serial_number = heap_wide(device.serial);
        record.manufacturer_string = heap_wide(device.manufacturer);
        record.product_string = heap_wide(device.product);
        *tail = heap_copy(&record, 1);
        tail = &(*tail)->next;
    }
    return list;
}

// The stand-in remembers the list it handed out only in a disguised form, so
// that a list the program never frees is a definite leak under valgrind.
uintptr_t list_key_of(const hid_device_info* list) { return reinterpret_cast<uintptr_t>(list) ^ 0x5A5A5A5A5A5A5A5Aull; }

// Parses a read step (read, read fail, sleep, one-line repeat) into steps.
void parse_step(Parser& p, const std::string& keyword, std::deque<Step>& steps) {
    Step step;
    if (keyword == "read") {
        p.skip_blanks();
        if (p.line.compare(p.pos, 4, "fail") == 0) {
            p.pos += 4;
            step.kind = StepKind::Fail;
            step.text = p.text();
        } else {
            while (!p.at_end()) {
                size_t i = p.pos;
                unsigned long byte = p.hex_value(i, p.line.size());
                if (byte > 0xFF || i - p.pos > 2) p.fail("byte expected (two hex digits)");
                long count = 1;
                p.pos = i;
                if (p.pos < p.line.size() && p.line[p.pos] == '*') {
                    ++p.pos;
                    count = p.number(10);
                    if (count < 0) p.fail("negative count");
                }
                step.bytes.insert(step.bytes.end(), count, static_cast<unsigned char>(byte));
            }
        }
    } else if (keyword == "sleep") {
        step.kind = StepKind::Sleep;
        step.number = p.number(10);
    } else if (keyword == "repeat") {
        long count = p.number(10);
        if (count < 0) p.fail("negative count");
        if (p.at_end()) p.fail("the block form of repeat is not allowed here");
        Step begin;
        begin.kind = StepKind::RepeatBegin;
        begin.number = count;
        size_t begin_index = steps.size();
        steps.push_back(begin);
        std::string inner = p.word();
        if (inner == "repeat") p.fail("nest repeats with the block form");
        parse_step(p, inner, steps);
        Step end;
        end.kind = StepKind::RepeatEnd;
        end.match = begin_index;
        steps[begin_index].match = steps.size();
        steps.push_back(end);
        return;
    } else {
        p.fail("unknown read step");
    }
    if (!p.at_end()) p.fail("unexpected text after the step");
    steps.push_back(std::move(step));
}

// "repeat N" alone on its line opens a block; "repeat N STEP" is a one-line repeat.
bool is_block_repeat(Parser& p) {
    size_t keep = p.pos;
    (void)p.number(10);
    bool block = p.at_end();
    p.pos = keep;
    return block;
}

Scenario* load() {
    const char* path = std::getenv("FAKE_HIDAPI_SCENARIO");
    if (!path) die("FAKE_HIDAPI_SCENARIO is not set");
    FILE* file = std::fopen(path, "r");
    if (!file) die("cannot open the scenario %s: %s", path, std::strerror(errno));
    auto* s = new Scenario;
    std::vector<size_t> open_blocks;
    Parser p{path, 0, {}};
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&buffer, &capacity, file)) >= 0) {
        p.line.assign(buffer, length);
        if (!p.line.empty() && p.line.back() == '\n') p.line.pop_back();
        p.pos = 0;
        ++p.line_number;
        if (p.at_end() || p.line[p.pos] == '#') continue;
        std::string keyword = p.word();
        if (keyword == "init") {
            s->init_result = static_cast<int>(p.number(10));
        } else if (keyword == "device") {
            s->devices.push_back(parse_device(p));
        } else if (keyword == "open") {
            std::string how = p.word();
            if (how == "ok") s->open_ok = true;
            else if (how == "fail") {
                s->open_ok = false;
                s->open_error = p.text();
            } else p.fail("open ok or open fail TEXT expected");
        } else if (keyword == "fifo") {
            p.skip_blanks();
            s->fifo_path = p.line.substr(p.pos);
            while (!s->fifo_path.empty() && (s->fifo_path.back() == ' ' || s->fifo_path.back() == '\t' || s->fifo_path.back() == '\r'))
                s->fifo_path.pop_back();
            if (s->fifo_path.empty()) p.fail("path expected");
            p.pos = p.line.size();
        } else if (keyword == "repeat" && is_block_repeat(p)) {
            Step begin;
            begin.kind = StepKind::RepeatBegin;
            begin.number = p.number(10);
            if (begin.number < 0) p.fail("negative count");
            open_blocks.push_back(s->steps.size());
            s->steps.push_back(begin);
        } else if (keyword == "end") {
            if (open_blocks.empty()) p.fail("end without repeat");
            Step end;
            end.kind = StepKind::RepeatEnd;
            end.match = open_blocks.back();
            s->steps[open_blocks.back()].match = s->steps.size();
            open_blocks.pop_back();
            s->steps.push_back(end);
        } else {
            parse_step(p, keyword, s->steps);
            continue;
        }
        if (!p.at_end()) p.fail("unexpected text after the directive");
    }
    std::free(buffer);
    std::fclose(file);
    if (!open_blocks.empty()) die("%s: repeat without end", path);
    return s;
}

Scenario& scenario() {
    if (!current) current = load();
    return *current;
}

// Appends the next FIFO line's steps; false at end of file.
bool fetch_fifo_step(Scenario& s) {
    if (s.fifo_path.empty() || s.fifo_done) return false;
    if (!s.fifo) {
        s.fifo = std::fopen(s.fifo_path.c_str(), "re");
        if (!s.fifo) die("cannot open the FIFO %s: %s", s.fifo_path.c_str(), std::strerror(errno));
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    for (;;) {
        ssize_t length = getline(&buffer, &capacity, s.fifo);
        if (length < 0) {
            std::free(buffer);
            s.fifo_done = true;
            return false;
        }
        Parser p{s.fifo_path.c_str(), 0, std::string(buffer, length)};
        if (!p.line.empty() && p.line.back() == '\n') p.line.pop_back();
        if (p.at_end() || p.line[p.pos] == '#') continue;
        parse_step(p, p.word(), s.steps);
        std::free(buffer);
        return true;
    }
}

void sleep_ms(long ms) {
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Runs steps up to the next read or failure; null when none is left.
const Step* next_read(Scenario& s) {
    for (;;) {
        if (s.next >= s.steps.size() && !fetch_fifo_step(s)) return nullptr;
        const Step& step = s.steps[s.next];
        switch (step.kind) {
        case StepKind::Read:
        case StepKind::Fail:
            ++s.next;
            return &step;
        case StepKind::Sleep:
            ++s.next;
            sleep_ms(step.number);
            break;
        case StepKind::RepeatBegin:
            if (step.number == 0) {
                s.next = step.match + 1;
            } else {
                s.loops.push_back({s.next, step.number});
                ++s.next;
            }
            break;
        case StepKind::RepeatEnd:
            if (--s.loops.back().remaining > 0) {
                s.next = s.loops.back().begin + 1;
            } else {
                s.loops.pop_back();
                ++s.next;
            }
            break;
        }
    }
}

void log_wide(char* out, size_t size, const wchar_t* text) {
    size_t i = 0;
    if (!text) {
        std::snprintf(out, size, "(null)");
        return;
    }
    out[i++] = '"';
    for (; *text && i + 2 < size; ++text) out[i++] = *text >= 0x20 && *text < 0x7F ? static_cast<char>(*text) : '?';
    out[i++] = '"';
    out[i] = '\0';
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    log_call("hid_init");
    return scenario().init_result;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    log_call("hid_enumerate %04x %04x", vendor_id, product_id);
    Scenario& s = scenario();
    if (s.list_key) die("hid_enumerate called again before the list was freed");
    hid_device_info* list = build_list(s.devices);
    if (list) s.list_key = list_key_of(list);
    return list;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    if (!devs) {
        log_call("hid_free_enumeration (null)");
        return;
    }
    log_call("hid_free_enumeration");
    Scenario& s = scenario();
    if (list_key_of(devs) != s.list_key) die("hid_free_enumeration of a list that was not handed out, or freed twice");
    s.list_key = 0;
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    char serial[128];
    log_wide(serial, sizeof serial, serial_number);
    log_call("hid_open %04x %04x %s", vendor_id, product_id, serial);
    Scenario& s = scenario();
    if (!s.open_ok) return nullptr;
    if (s.device_open) die("hid_open called while the device is open");
    s.device_open = true;
    return &the_device;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    log_call("hid_read %zu", length);
    Scenario& s = scenario();
    if (dev != &the_device || !s.device_open) die("hid_read on a handle that is not open");
    const Step* step = next_read(s);
    if (!step) {
        s.read_error = &exhausted_text;
        return -1;
    }
    if (step->kind == StepKind::Fail) {
        s.read_error = &step->text;
        return -1;
    }
    size_t count = step->bytes.size() < length ? step->bytes.size() : length;
    if (count) std::memcpy(data, step->bytes.data(), count);
    return static_cast<int>(count);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    log_call(dev ? "hid_error handle" : "hid_error null");
    Scenario& s = scenario();
    if (!dev) return s.open_ok ? success_text.get() : s.open_error.get();
    if (dev != &the_device || !s.device_open) die("hid_error on a handle that is not open");
    return s.read_error ? s.read_error->get() : success_text.get();
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    log_call("hid_close");
    Scenario& s = scenario();
    if (dev != &the_device || !s.device_open) die("hid_close of a handle that is not open");
    s.device_open = false;
}

// Calls the programs must never make.
int HID_API_EXPORT HID_API_CALL hid_exit(void) { stray("hid_exit"); }
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device*, unsigned char*, size_t, int) { stray("hid_read_timeout"); }
int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device*, int) { stray("hid_set_nonblocking"); }
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char*) { stray("hid_open_path"); }
int HID_API_EXPORT HID_API_CALL hid_write(hid_device*, const unsigned char*, size_t) { stray("hid_write"); }
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char*, size_t) { stray("hid_send_feature_report"); }
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char*, size_t) { stray("hid_get_feature_report"); }
int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device*, unsigned char*, size_t) { stray("hid_get_input_report"); }
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t*, size_t) { stray("hid_get_manufacturer_string"); }
int HID_API_EXPORT_CALL hid_get_product_string(hid_device*, wchar_t*, size_t) { stray("hid_get_product_string"); }
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t*, size_t) { stray("hid_get_serial_number_string"); }
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device*) { stray("hid_get_device_info"); }
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { stray("hid_get_indexed_string"); }

}  // extern "C"
