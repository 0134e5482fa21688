/* Holds an open-file-description lock on byte 0 of the named file, as a concurrent run of the
 * command does, until its standard input is closed. Prints "locked" once the lock is held. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: ofd_lock_holder FILE\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    perror("open");
    return 1;
  }
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    perror("fcntl");
    return 1;
  }
  fputs("locked\n", stdout);
  fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  close(fd);
  return 0;
}
