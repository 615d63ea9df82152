/* The least a monitor of the headset can cost: the same hidapi calls and the
 * same event lines as Veltrac, one write(2) per line, and no error rendering.
 * The benchmarks measure Veltrac against it. Built with FLOOR_TRACE=1 it is
 * the trace build's twin: first a line per delivered byte, the empty line and
 * the marker line, one write(2) each, and no microphone event. */
#include <hidapi.h>
#include <string.h>
#include <unistd.h>

#ifndef FLOOR_TRACE
#define FLOOR_TRACE 0
#endif

static void put(int fd, const char* line, size_t size) { (void)!write(fd, line, size); }

#define PUT(fd, text) put(fd, text, sizeof text - 1)

static void put_value(const char* prefix, size_t prefix_size, const char* value,
                      size_t value_size) {
  char line[32];
  memcpy(line, prefix, prefix_size);
  memcpy(line + prefix_size, value, value_size);
  line[prefix_size + value_size] = '\n';
  put(1, line, prefix_size + value_size + 1);
}

#define PUT_VALUE(prefix, value, size) put_value(prefix, sizeof prefix - 1, value, size)

static void trace(const unsigned char* report, int n) {
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < n; i++) {
    char line[] = "00 coucou\n";
    line[0] = hex[report[i] >> 4];
    line[1] = hex[report[i] & 0x0F];
    PUT(1, line);
  }
  PUT(1, "\n");
  PUT(1, "check one two one two\n");
}

static void decode(const unsigned char* report, int n) {
  if (n < 7) return;
  switch (report[3]) {
    case 0x0F: {
      unsigned raw = report[5] + 256u * report[6];
      char digits[8];
      char* start = digits + 5;
      start[0] = '.';
      start[1] = (char)('0' + raw % 10);
      start[2] = '%';
      raw /= 10;
      do *--start = (char)('0' + raw % 10);
      while ((raw /= 10) != 0);
      PUT(1, "Received battery change event\n");
      PUT_VALUE("Battery Percentage: ", start, (size_t)(digits + 8 - start));
      return;
    }
    case 0x10:
      PUT(1, "Received charging state change event\n");
      if (report[5] == 1)
        PUT_VALUE("Charging: ", "true", 4);
      else
        PUT_VALUE("Charging: ", "false", 5);
      return;
    case 0xA6:
      if (FLOOR_TRACE) break;
      PUT(1, "Received mic state change event\n");
      if (report[5] == 0)
        PUT_VALUE("Micro actif: ", "true", 4);
      else
        PUT_VALUE("Micro actif: ", "false", 5);
      return;
  }
  PUT(1, "Unsupported event\n");
}

int main(void) {
  PUT(1, "VID/PID : \n");
  PUT(1, "6940\n");
  PUT(1, "2667\n");
  if (hid_init() == -1) {
    PUT(2, "Error\n");
    return 1;
  }
  struct hid_device_info* devices = hid_enumerate(0, 0);
  if (devices != NULL) hid_free_enumeration(devices);
  hid_device* device = hid_open(0x1B1C, 0x0A6B, NULL);
  if (device == NULL) {
    PUT(2, "Error\n");
    return 1;
  }
  PUT(1, "Reading from device\n");
  unsigned char report[64] = {0};
  for (;;) {
    int n = hid_read(device, report, sizeof report);
    if (n == -1) break;
    if (FLOOR_TRACE) trace(report, n);
    decode(report, n);
  }
  PUT(1, "Error reading from device\n");
  hid_close(device);
  return 0;
}
