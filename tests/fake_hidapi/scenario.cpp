/*
 * Turns scenario text, one directive to a line, into a Scenario: load reads the whole file at
 * once, and fetch_fifo_step later adds the steps of one FIFO line per call. Both put a line into a
 * Parser and pass read steps to parse_step, so a step is written the same way in either source.
 * The Parser's pos moves forward as words, numbers and texts are taken, and a directive has to use
 * up its line. The steps form one flat deque in which the two ends of a repeat refer to each other
 * by index. A fault in a line goes to Parser::fail, which does not return.
 */
#include "scenario.h"

#include "logging.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fake_hidapi {

namespace {

// One line and a cursor into it. Each reader leaves pos just behind what it took. pos may equal
// line.size() but must not pass it, since line.compare and line.substr throw beyond that.
struct Parser {
  const char* source;  // file name for messages
  int line_number;
  std::string line;
  size_t pos = 0;

  // Callers rely on this not returning: after an unknown escape, text() would otherwise go on with
  // a unit that was never set.
  [[noreturn]] void fail(const char* what) const {
    die("%s:%d: %s: %s", source, line_number, what, line.c_str());
  }
  // A carriage return counts as a blank, so lines ending in CR LF parse like lines ending in LF.
  void skip_blanks() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
  }
  bool at_end() {
    skip_blanks();
    return pos >= line.size();
  }
  // The '=' is left for the caller to check. The result is empty at the end of the line or when an
  // '=' comes first.
  std::string word() {  // up to a blank, an '=' or the end
    skip_blanks();
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r' &&
           line[pos] != '=')
      ++pos;
    return line.substr(start, pos - start);
  }
  long number(int base) {
    std::string w = word();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would make
    // a good number fail.
    errno = 0;
    long value = std::strtol(w.c_str(), &end, base);
    if (w.empty() || *end != '\0' || errno != 0) fail("bad number");
    return value;
  }
  // Moves i, not pos, so the caller can count the digits or look at the character that stopped the
  // loop before it accepts them.
  unsigned long hex_value(size_t& i, size_t stop) {
    unsigned long value = 0;
    size_t start = i;
    for (; i < stop; ++i) {
      char c = line[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) break;
      value = value * 16 + digit;
      // Checked after each digit, so a 64-bit value cannot overflow: the largest one formed is
      // 0xFFFFFFFF * 16 + 15.
      if (value > 0xFFFFFFFFul) fail("code unit beyond 32 bits");
    }
    if (i == start) fail("hex digits expected");
    return value;
  }
  // Decodes one UTF-8 sequence of the scenario line starting at pos.
  wchar_t utf8_unit() {
    unsigned char lead = line[pos];
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    if (extra < 0 || pos + extra >= line.size()) fail("bad UTF-8 in text");
    // The shifted mask drops the length bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes. For E2 82 AC, extra is 2 and the value goes from 0x2 to 0x82 to 0x20AC.
    unsigned long value = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char c = line[pos + k];
      if ((c & 0xC0) != 0x80) fail("bad UTF-8 in text");
      value = value << 6 | (c & 0x3F);
    }
    pos += extra + 1;
    return static_cast<wchar_t>(value);
  }
  // The bare word null gives a Text whose get() is a null pointer, while "" gives an empty string;
  // the two stay distinct.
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
        if (e == '\\')
          unit = L'\\';
        else if (e == '"')
          unit = L'"';
        else if (e == 'n')
          unit = L'\n';
        else if (e == 'r')
          unit = L'\r';
        else if (e == 't')
          unit = L'\t';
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

// Keys may come in any order; a repeated key replaces the earlier value and an absent one keeps
// its default. No blank may stand before the '='. Strings go into the Text members, and the
// pointers in fields are left alone.
DeviceRecord parse_device(Parser& p) {
  DeviceRecord device;
  hid_device_info& record = device.fields;
  Text &path = device.path, &serial = device.serial, &manufacturer = device.manufacturer,
       &product = device.product;
  while (!p.at_end()) {
    std::string key = p.word();
    if (p.pos >= p.line.size() || p.line[p.pos] != '=') p.fail("KEY=VALUE expected");
    ++p.pos;
    if (key == "path")
      path = p.text();
    else if (key == "serial")
      serial = p.text();
    else if (key == "manufacturer")
      manufacturer = p.text();
    else if (key == "product")
      product = p.text();
    else if (key == "vid")
      record.vendor_id = static_cast<unsigned short>(p.number(16));
    else if (key == "pid")
      record.product_id = static_cast<unsigned short>(p.number(16));
    else if (key == "release")
      record.release_number = static_cast<unsigned short>(p.number(16));
    else if (key == "usage_page")
      record.usage_page = static_cast<unsigned short>(p.number(16));
    else if (key == "usage")
      record.usage = static_cast<unsigned short>(p.number(16));
    else if (key == "interface")
      record.interface_number = static_cast<int>(p.number(10));
    else if (key == "bus")
      record.bus_type = static_cast<hid_bus_type>(p.number(10));
    else
      p.fail("unknown device key");
  }
  return device;
}

// Parses a read step (read, read fail, sleep, one-line repeat) into steps.
void parse_step(Parser& p, const std::string& keyword, std::deque<Step>& steps) {
  Step step;
  if (keyword == "read") {
    p.skip_blanks();
    // Tested before the bytes, because "fail" starts with the hex digits "fa" and would otherwise
    // be taken for a byte. A read with nothing after it is a Read step with no bytes.
    if (p.line.compare(p.pos, 4, "fail") == 0) {
      p.pos += 4;
      step.kind = StepKind::Fail;
      step.text = p.text();
    } else {
      while (!p.at_end()) {
        size_t i = p.pos;
        unsigned long byte = p.hex_value(i, p.line.size());
        // The digits are counted as well as the value, so 007 is refused although it is only 7. A
        // count may follow: 00*3 01 gives 00 00 00 01.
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
    // Only a FIFO line gets here, since load handles the block form itself. A FIFO line is parsed
    // on its own, so its begin would have no end.
    if (p.at_end()) p.fail("the block form of repeat is not allowed here");
    Step begin;
    begin.kind = StepKind::RepeatBegin;
    begin.number = count;
    // With no steps before it, "repeat 3 read 01" puts the begin at 0 with match 2, the read at 1
    // and the end at 2 with match 0.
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
    // The inner call has already checked the rest of the line. Going on would also push the unused
    // step as an empty read.
    return;
  } else {
    p.fail("unknown read step");
  }
  if (!p.at_end()) p.fail("unexpected text after the step");
  steps.push_back(std::move(step));
}

// "repeat N" alone on its line opens a block; "repeat N STEP" is a one-line repeat.
bool is_block_repeat(Parser& p) {
  // number() moves pos, so it is put back for the branch that reads the count again.
  size_t keep = p.pos;
  (void)p.number(10);
  bool block = p.at_end();
  p.pos = keep;
  return block;
}

}  // namespace

Scenario* load() {
  const char* path = std::getenv("FAKE_HIDAPI_SCENARIO");
  if (!path) die("FAKE_HIDAPI_SCENARIO is not set");
  FILE* file = std::fopen(path, "r");
  if (!file) die("cannot open the scenario %s: %s", path, std::strerror(errno));
  auto* s = new Scenario;
  // Indices of the begins still without an end, innermost last, so that blocks can nest.
  std::vector<size_t> open_blocks;
  Parser p{path, 0, {}};
  // getline allocates this buffer and grows it as needed, reusing it for each line, so one free
  // after the loop is enough.
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, file)) >= 0) {
    p.line.assign(buffer, length);
    if (!p.line.empty() && p.line.back() == '\n') p.line.pop_back();
    p.pos = 0;
    ++p.line_number;
    // at_end has skipped the indentation, so pos is at the first character that counts. A '#'
    // starts a comment only there.
    if (p.at_end() || p.line[p.pos] == '#') continue;
    std::string keyword = p.word();
    if (keyword == "init") {
      s->init_result = static_cast<int>(p.number(10));
    } else if (keyword == "device") {
      s->devices.push_back(parse_device(p));
    } else if (keyword == "open") {
      std::string how = p.word();
      if (how == "ok")
        s->open_ok = true;
      else if (how == "fail") {
        s->open_ok = false;
        s->open_error = p.text();
      } else
        p.fail("open ok or open fail TEXT expected");
    } else if (keyword == "fifo") {
      p.skip_blanks();
      s->fifo_path = p.line.substr(p.pos);
      while (!s->fifo_path.empty() && (s->fifo_path.back() == ' ' || s->fifo_path.back() == '\t' ||
                                       s->fifo_path.back() == '\r'))
        s->fifo_path.pop_back();
      if (s->fifo_path.empty()) p.fail("path expected");
      // The path runs to the end of the line and may hold blanks, so pos is moved by hand to pass
      // the check below.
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
      // The end is not pushed yet, so size() is the index it will get.
      s->steps[open_blocks.back()].match = s->steps.size();
      open_blocks.pop_back();
      s->steps.push_back(end);
    } else {
      parse_step(p, keyword, s->steps);
      // parse_step has checked the end of the line itself.
      continue;
    }
    if (!p.at_end()) p.fail("unexpected text after the directive");
  }
  std::free(buffer);
  std::fclose(file);
  if (!open_blocks.empty()) die("%s: repeat without end", path);
  return s;
}

bool fetch_fifo_step(Scenario& s) {
  if (s.fifo_path.empty() || s.fifo_done) return false;
  if (!s.fifo) {
    // Opened at the first need and kept open between calls. Opening a FIFO for reading blocks
    // until a writer opens it; the "e" closes the descriptor on exec.
    s.fifo = std::fopen(s.fifo_path.c_str(), "re");
    if (!s.fifo) die("cannot open the FIFO %s: %s", s.fifo_path.c_str(), std::strerror(errno));
  }
  char* buffer = nullptr;
  size_t capacity = 0;
  for (;;) {
    ssize_t length = getline(&buffer, &capacity, s.fifo);
    if (length < 0) {
      std::free(buffer);
      // Remembered, so that later calls return false at once and do not read again.
      s.fifo_done = true;
      return false;
    }
    Parser p{s.fifo_path.c_str(), 0, std::string(buffer, length)};
    if (!p.line.empty() && p.line.back() == '\n') p.line.pop_back();
    // Blank and comment lines add no step, so the loop reads on: true means that at least one step
    // was appended.
    if (p.at_end() || p.line[p.pos] == '#') continue;
    parse_step(p, p.word(), s.steps);
    std::free(buffer);
    return true;
  }
}

}  // namespace fake_hidapi
