/* One durable save of a file's bytes, as the command replaces config.json: an owner-only
 * temporary file beside the target, written, flushed to the disk, closed, renamed over the
 * target, and the directory flushed. It reads the file first, as a run does. Usage: save FILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return 1;
  char* bytes = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  ssize_t n;
  while ((n = read(in, bytes + got, (size_t)st.st_size + 1 - got)) > 0) got += (size_t)n;
  close(in);

  char dir[4096], tmp[4200];
  snprintf(dir, sizeof dir, "%s", argv[1]);
  snprintf(tmp, sizeof tmp, "%s/.bench-save", dirname(dir));
  int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  for (size_t done = 0; done < got;) {
    ssize_t w = write(out, bytes + done, got - done);
    if (w <= 0) return 1;
    done += (size_t)w;
  }
  if (fsync(out) != 0 || close(out) != 0 || rename(tmp, argv[1]) != 0) return 1;
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) return 1;
  close(d);
  free(bytes);
  return 0;
}
