#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace corvendale::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// POSIX streams carry bytes unchanged already. What needs care is a descriptor 0, 1 or 2 that
// the caller closed: the next open() would hand its number to the lock file or a record, and
// the record line would be written into that file.
void binaryOutput() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // A closed standard output stays unwritable: /dev/full refuses every write.
    int held = ::open(fd == 1 ? "/dev/full" : "/dev/null", fd == 1 ? O_WRONLY : O_RDWR);
    if (held != fd) ::_exit(1);  // the number could not be kept from the run's files
  }
  ::signal(SIGPIPE, SIG_IGN);
}

bool writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace corvendale::platform
