/* The floor of a status report: the system calls that a run answering "configured" or
 * "unconfigured" cannot avoid, and nothing else. It checks the state directory, opens, checks
 * and locks config.lock, checks and reads config.json and writes one line, as the command does,
 * but knows its answer in advance. Usage: floor STATE_DIRECTORY */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The owner-only test: no link, the wanted type, our own, no group or other bits, no ACL. */
static int secure(const char* path, int wantDir) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  if (S_ISLNK(st.st_mode) || (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) return -1;
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return -1;
  if (getxattr(path, "system.posix_acl_access", NULL, 0) >= 0 ||
      (errno != ENODATA && errno != ENOTSUP))
    return -1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char lockPath[4096], configPath[4096];
  snprintf(lockPath, sizeof lockPath, "%s/config.lock", argv[1]);
  snprintf(configPath, sizeof configPath, "%s/config.json", argv[1]);

  if (mkdir(argv[1], 0700) != 0 && errno != EEXIST) return 1;
  if (secure(argv[1], 1) != 0) return 1;
  int lock = open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || secure(lockPath, 0) != 0) return 1;
  struct flock fl = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
  if (fcntl(lock, F_OFD_SETLK, &fl) != 0) return 1;

  if (secure(configPath, 0) == 0) {
    int fd = open(configPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    static char buf[1 << 16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }

  static const char line[] = "{\"status\":\"unconfigured\",\"environment\":\"test\"}\n";
  if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
  return close(lock) == 0 ? 0 : 1;
}
