/*
 * usage: runas UID GID PROGRAM [ARG...]
 *
 * Drops all supplementary groups, switches to the given group and user IDs
 * and executes PROGRAM, so that the VM test can run a program as a user
 * who is not root. Exits with status 127 when that cannot be done.
 */
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned long parse_id(const char* text) {
  char* end = NULL;
  errno = 0;
  unsigned long id = strtoul(text, &end, 10);
  if (!*text || *end || errno) {
    fprintf(stderr, "runas: bad ID '%s'\n", text);
    exit(127);
  }
  return id;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: runas UID GID PROGRAM [ARG...]\n");
    return 127;
  }
  uid_t uid = (uid_t)parse_id(argv[1]);
  gid_t gid = (gid_t)parse_id(argv[2]);
  if (setgroups(0, NULL) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    fprintf(stderr, "runas: %s\n", strerror(errno));
    return 127;
  }
  execv(argv[3], argv + 3);
  fprintf(stderr, "runas: %s: %s\n", argv[3], strerror(errno));
  return 127;
}
