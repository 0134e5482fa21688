/* A file system whose one file can be found and opened but never read: a FUSE mount (without
 * libfuse, straight on /dev/fuse) that answers every request of the kernel but READ, as a network
 * or FUSE mount that stops answering would. For the black-box case of a regular file whose read
 * blocks; mounting needs the privilege to mount (root).
 *
 *   stalled_mount DIR   mounts at DIR, whose file DIR/stalled.cnf is a regular file of 64
 *                       bytes; prints "mounted" and serves until its standard input closes,
 *                       then unmounts. Exit status 77 when it may not mount here. */
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static int fuse = -1;
static const char name[] = "stalled.cnf";

static void reply(uint64_t unique, int error, const void* body, size_t size) {
  char out[sizeof(struct fuse_out_header) + 256];
  struct fuse_out_header h = {
      .len = (uint32_t)(sizeof h + (error ? 0 : size)), .error = -error, .unique = unique};
  memcpy(out, &h, sizeof h);
  if (!error && size > 0) memcpy(out + sizeof h, body, size);
  (void)!write(fuse, out, h.len);
}

static void attributes(struct fuse_attr* a, uint64_t node) {
  memset(a, 0, sizeof *a);
  a->ino = node;
  a->mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  a->nlink = 1;
  a->size = node == FUSE_ROOT_ID ? 0 : 64;
  a->uid = getuid();
  a->gid = getgid();
  a->blksize = 4096;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    fprintf(stderr, "stalled_mount: /dev/fuse: %s\n", strerror(errno));
    return 77;
  }
  char options[128];
  snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=%u,group_id=%u", fuse,
           (unsigned)getuid(), (unsigned)getgid());
  if (mount("stalled", argv[1], "fuse.stalled", MS_NOSUID | MS_NODEV, options) != 0) {
    fprintf(stderr, "stalled_mount: mount: %s\n", strerror(errno));
    return 77;
  }
  printf("mounted\n");
  fflush(stdout);
  static char request[FUSE_MIN_READ_BUFFER + 65536];
  for (;;) {
    struct pollfd p[2] = {{.fd = fuse, .events = POLLIN}, {.fd = 0, .events = POLLIN}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents != 0) {
      char c;
      if (read(0, &c, 1) <= 0) break; /* the test is done */
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    ssize_t n = read(fuse, request, sizeof request);
    if (n < (ssize_t)sizeof(struct fuse_in_header)) {
      if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
      break;
    }
    struct fuse_in_header* in = (struct fuse_in_header*)request;
    const char* body = request + sizeof *in;
    switch (in->opcode) {
      case FUSE_INIT: {
        struct fuse_init_out o = {.major = FUSE_KERNEL_VERSION,
                                  .minor = FUSE_KERNEL_MINOR_VERSION,
                                  .max_write = 65536,
                                  .max_pages = 16};
        reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_LOOKUP: {
        if (in->nodeid != FUSE_ROOT_ID || strcmp(body, name) != 0) {
          reply(in->unique, ENOENT, NULL, 0);
          break;
        }
        struct fuse_entry_out o = {.nodeid = 2, .generation = 1};
        attributes(&o.attr, 2);
        reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_GETATTR: {
        struct fuse_attr_out o = {0};
        attributes(&o.attr, in->nodeid);
        reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        struct fuse_open_out o = {.fh = 1, .open_flags = FOPEN_DIRECT_IO};
        reply(in->unique, 0, &o, sizeof o);
        break;
      }
      case FUSE_READ:
      case FUSE_INTERRUPT:
        break; /* never answered */
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_ACCESS:
        reply(in->unique, 0, NULL, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        break; /* no answer expected */
      default:
        reply(in->unique, ENOSYS, NULL, 0);
        break;
    }
  }
  umount2(argv[1], MNT_DETACH);
  close(fuse);
  return 0;
}
