/*
 * A virtual headset on /dev/uhid for the VM test.
 *
 * usage: headset [-p PRODUCT_HEX] STEP...
 *        headset descriptor
 *
 * Creates a USB HID device with vendor 0x1B1C (product 0x0A6B unless -p
 * says otherwise), then runs the steps in order:
 *
 *   open          wait until a reader has opened the device's hidraw node
 *   send=HEX      send one input report; the first byte is the report ID
 *   lines=FILE:N  wait until FILE holds at least N line feeds
 *   exists=PATH   wait until PATH exists
 *   destroy       unplug the device
 *
 * "headset descriptor" writes the report descriptor to stdout instead, for
 * a USB gadget that plays the same headset.
 *
 * Every wait gives up after WAIT_SECONDS, or as many seconds as the
 * environment's HEADSET_WAIT_SECONDS says: the headset then names the step
 * on stderr and exits with status 2 (closing /dev/uhid unplugs the device,
 * so a reader blocked on it is released). Bad usage exits with status 64,
 * a failing system call with status 1.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define VENDOR_ID 0x1B1C
#define DEFAULT_PRODUCT_ID 0x0A6B
#define WAIT_SECONDS 30

static double wait_seconds = WAIT_SECONDS;

/*
 * Vendor-defined page, three numbered input reports of different sizes,
 * so that hidraw delivers 64, 2 and 7 bytes (report ID included).
 */
static const unsigned char report_descriptor[] = {
    0x06, 0x00, 0xFF, /* Usage Page (Vendor Defined 0xFF00) */
    0x09, 0x01,       /* Usage (0x01) */
    0xA1, 0x01,       /* Collection (Application) */
    0x15, 0x00,       /*   Logical Minimum (0) */
    0x26, 0xFF, 0x00, /*   Logical Maximum (255) */
    0x75, 0x08,       /*   Report Size (8) */
    0x85, 0x01,       /*   Report ID (1) */
    0x09, 0x01,       /*   Usage (0x01) */
    0x95, 0x3F,       /*   Report Count (63) */
    0x81, 0x02,       /*   Input (Data, Variable, Absolute) */
    0x85, 0x02,       /*   Report ID (2) */
    0x09, 0x02,       /*   Usage (0x02) */
    0x95, 0x01,       /*   Report Count (1) */
    0x81, 0x02,       /*   Input (Data, Variable, Absolute) */
    0x85, 0x03,       /*   Report ID (3) */
    0x09, 0x03,       /*   Usage (0x03) */
    0x95, 0x06,       /*   Report Count (6) */
    0x81, 0x02,       /*   Input (Data, Variable, Absolute) */
    0xC0,             /* End Collection */
};

static int uhid_fd = -1;

static void fail(const char* what) {
  fprintf(stderr, "headset: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void timed_out(const char* step) {
  fprintf(stderr, "headset: timed out at step '%s'\n", step);
  exit(2);
}

static void usage(const char* why, const char* arg) {
  fprintf(stderr, "headset: %s: '%s'\n", why, arg);
  exit(64);
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void write_event(const struct uhid_event* ev) {
  if (write(uhid_fd, ev, sizeof *ev) != (ssize_t)sizeof *ev) fail("write /dev/uhid");
}

/* Answers the kernel's report requests so that none of them stalls. */
static void answer_request(const struct uhid_event* ev) {
  struct uhid_event reply;
  memset(&reply, 0, sizeof reply);
  if (ev->type == UHID_GET_REPORT) {
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = ev->u.get_report.id;
    reply.u.get_report_reply.err = EIO;
  } else if (ev->type == UHID_SET_REPORT) {
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = ev->u.set_report.id;
    reply.u.set_report_reply.err = EIO;
  } else {
    return;
  }
  write_event(&reply);
}

/* Reads uhid events until one of the wanted type arrives. */
static void wait_event(unsigned int type, const char* step) {
  double deadline = now() + wait_seconds;
  for (;;) {
    double left = deadline - now();
    if (left <= 0) timed_out(step);
    struct pollfd pfd = {.fd = uhid_fd, .events = POLLIN};
    int ready = poll(&pfd, 1, (int)(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) fail("poll /dev/uhid");
    if (ready <= 0) continue;
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    if (read(uhid_fd, &ev, sizeof ev) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail("read /dev/uhid");
    }
    if (ev.type == type) return;
    answer_request(&ev);
  }
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void send_report(const char* hex, const char* step) {
  struct uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_INPUT2;
  size_t n = 0;
  for (const char* p = hex; *p; p += 2) {
    int hi = hex_digit(p[0]);
    int lo = hi < 0 ? -1 : hex_digit(p[1]);
    if (lo < 0 || n == sizeof ev.u.input2.data) usage("bad report", step);
    ev.u.input2.data[n++] = (unsigned char)(hi * 16 + lo);
  }
  if (n == 0) usage("empty report", step);
  ev.u.input2.size = (unsigned short)n;
  write_event(&ev);
}

static long count_line_feeds(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  long count = 0;
  int c;
  while ((c = getc(f)) != EOF) count += c == '\n';
  fclose(f);
  return count;
}

/* Polls a condition every 10 ms until it holds or the wait times out. */
static void wait_until(int (*holds)(const char*, long), const char* arg, long n, const char* step) {
  double deadline = now() + wait_seconds;
  while (!holds(arg, n)) {
    if (now() > deadline) timed_out(step);
    usleep(10000);
  }
}

static int has_lines(const char* path, long n) { return count_line_feeds(path) >= n; }

static int path_exists(const char* path, long n) {
  (void)n;
  return access(path, F_OK) == 0;
}

static void wait_lines(const char* arg, const char* step) {
  const char* colon = strrchr(arg, ':');
  char* end = NULL;
  long n = colon ? strtol(colon + 1, &end, 10) : -1;
  if (!colon || colon == arg || !end || *end || n < 0) usage("bad step", step);
  char path[4096];
  size_t len = (size_t)(colon - arg);
  if (len >= sizeof path) usage("path too long", step);
  memcpy(path, arg, len);
  path[len] = '\0';
  wait_until(has_lines, path, n, step);
}

static void create_device(unsigned int product_id) {
  struct uhid_event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = UHID_CREATE2;
  snprintf((char*)ev.u.create2.name, sizeof ev.u.create2.name, "VM test headset");
  snprintf((char*)ev.u.create2.phys, sizeof ev.u.create2.phys, "vm-test/headset");
  ev.u.create2.rd_size = sizeof report_descriptor;
  ev.u.create2.bus = BUS_USB;
  ev.u.create2.vendor = VENDOR_ID;
  ev.u.create2.product = product_id;
  memcpy(ev.u.create2.rd_data, report_descriptor, sizeof report_descriptor);
  write_event(&ev);
  wait_event(UHID_START, "create");
}

int main(int argc, char** argv) {
  unsigned int product_id = DEFAULT_PRODUCT_ID;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-p") == 0) {
    char* end = NULL;
    unsigned long id = strtoul(argv[2], &end, 16);
    if (!*argv[2] || *end || id > 0xFFFF) usage("bad product ID", argv[2]);
    product_id = (unsigned int)id;
    first = 3;
  }
  if (first >= argc) usage("no steps", "");
  const char* wait = getenv("HEADSET_WAIT_SECONDS");
  if (wait) {
    char* end = NULL;
    unsigned long seconds = strtoul(wait, &end, 10);
    if (!*wait || *end || seconds == 0 || seconds > 3600) usage("bad HEADSET_WAIT_SECONDS", wait);
    wait_seconds = (double)seconds;
  }
  if (first == 1 && argc == 2 && strcmp(argv[1], "descriptor") == 0) {
    if (fwrite(report_descriptor, sizeof report_descriptor, 1, stdout) != 1 || fflush(stdout) != 0)
      fail("write the descriptor");
    return 0;
  }

  uhid_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (uhid_fd < 0) fail("open /dev/uhid");
  create_device(product_id);

  for (int i = first; i < argc; i++) {
    const char* step = argv[i];
    if (strcmp(step, "open") == 0) {
      wait_event(UHID_OPEN, step);
    } else if (strncmp(step, "send=", 5) == 0) {
      send_report(step + 5, step);
    } else if (strncmp(step, "lines=", 6) == 0) {
      wait_lines(step + 6, step);
    } else if (strncmp(step, "exists=", 7) == 0) {
      wait_until(path_exists, step + 7, 0, step);
    } else if (strcmp(step, "destroy") == 0) {
      struct uhid_event ev;
      memset(&ev, 0, sizeof ev);
      ev.type = UHID_DESTROY;
      write_event(&ev);
    } else {
      usage("unknown step", step);
    }
  }
  return 0;
}
