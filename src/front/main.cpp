// The process entry: gathers the operating system's services and hands the command line to run.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "front/run.h"
#include "platform/path.h"
#include "platform/system.h"
#include "service/client.h"

namespace {

using namespace corvendale;

// Whether each standard descriptor was open when the process started.
struct standardStreams {
  bool output = true;
};

// A descriptor 0, 1 or 2 that the caller left closed would be handed to the next file the run
// opens (the lock file, a record), and the result line would then be written into it. Each
// closed one is held by /dev/null instead; a closed standard output still counts as unwritable.
standardStreams reserveStandardDescriptors() {
  standardStreams s;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) s.output = false;
    int held = ::open("/dev/null", O_RDWR);
    if (held != fd) ::_exit(1);  // cannot keep the descriptor free of state files
  }
  return s;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  standardStreams streams = reserveStandardDescriptors();
  // A reader that went away makes the write fail (exit status 1) instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto env = platform::systemEnvironment();
  auto home = env->home();
  if (!home || !platform::path::isAbsolute(*home)) return 1;

  auto files = platform::systemFileSystem();
  auto keyring = platform::systemCredentialStore();
  auto https = platform::systemTransport();
  auto time = platform::systemClock();
  auto rng = platform::systemRandom();
  platform::services sys{*files, *keyring, *https, *time, *rng, *env};
  service::client client(*https, *time, *rng);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string stateDir = platform::path::join(*home, ".qocorvendale");
  front::sink out = [&](std::string_view line) { return streams.output && writeAll(1, line); };
  return front::run(args, out, client, stateDir, sys);
}
