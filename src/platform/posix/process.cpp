#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/stand_in.h"

namespace corvendale::platform {

namespace {

// Variables that make a library the command loads write to standard output or standard error,
// write secrets to a file, or turn its warnings into aborts: GLib and GIO (below the Secret
// Service client), and the TLS libraries below libcurl and their neighbours.
constexpr std::string_view quietened[] = {
    "G_MESSAGES_DEBUG",  "G_DEBUG",
    "G_DBUS_DEBUG",      "G_SLICE",
    "GOBJECT_DEBUG",     "G_ENABLE_DIAGNOSTIC",
    "DBUS_VERBOSE",      "SSLKEYLOGFILE",
    "GNUTLS_KEYLOGFILE", "GNUTLS_DEBUG_LEVEL",
    "P11_KIT_DEBUG",     "KRB5_TRACE",
    "OPENSSL_TRACE",
};

bool quietenedEntry(const char* entry) {
  std::string_view e(entry);
  for (std::string_view name : quietened) {
    if (e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name)) return true;
  }
  return false;
}

// One pass over the environment, and unsetenv only for what is there: unsetenv of a name scans
// the whole environment, and a run of the command is short enough for that to show.
void removeQuietened() {
  for (std::size_t i = 0; environ[i] != nullptr;) {
    const char* entry = environ[i];
    if (!quietenedEntry(entry)) {
      ++i;
      continue;
    }
    // unsetenv removes every entry of the name and closes the gap, so index i is read again.
    std::string name(entry, std::strchr(entry, '='));
    ::unsetenv(name.c_str());
  }
}

}  // namespace

void guardProcess() {
  // Not dumpable: no core file and no dump through a pipe handler, and no other process of the
  // user may attach to it and read its memory. The zero core limit holds for whatever would
  // make the process dumpable again.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Past the caller's file size limit a write then fails with EFBIG, which the run answers like
  // any failure of local state, instead of SIGXFSZ ending it without a record.
  ::signal(SIGXFSZ, SIG_IGN);
  // Libraries are loaded on first use, long after this; GLib reads its variables when it loads.
  removeQuietened();
  std::set_terminate(&endWithStandIn);
}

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

std::optional<std::string> accountHome() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace corvendale::platform
