#include "testing/lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvendale::testkit {

struct LockHolder::Process {
  pid_t child = -1;
  int release = -1;  // closing it lets the child end
};

LockHolder::LockHolder(const std::string& path) : p_(std::make_unique<Process>()) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  p_->child = ::fork();
  if (p_->child == 0) {
    ::close(release[1]);  // else the read below never sees the parent's end close
    ::close(ready[0]);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    char done = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns once the parent closes its end
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  p_->release = release[1];
  char done = 0;
  locked_ = p_->child > 0 && ::read(ready[0], &done, 1) == 1 && done == 'y';
  ::close(ready[0]);
}

void LockHolder::release() {
  if (p_->release >= 0) ::close(p_->release);
  p_->release = -1;
  if (p_->child > 0) {
    int status = 0;
    ::waitpid(p_->child, &status, 0);
  }
  p_->child = -1;
  locked_ = false;
}

LockHolder::~LockHolder() {
  release();
}

}  // namespace corvendale::testkit
