#include "testing/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

extern char** environ;

namespace corvendale::testkit {

namespace {

bool insidePrivateSession() {
  const char* marked = std::getenv("CORVENDALE_PRIVATE_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return marked != nullptr && *marked != '\0' && bus != nullptr && std::string_view(marked) == bus;
}

KeyringSession failed(std::string why) {
  return {.why = std::move(why)};
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The first line the child prints, or empty when it ends or the limit passes first.
std::string firstLine(int fd, std::chrono::seconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    line.append(buffer, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// The session is scripts/with-keyring.sh around a command that prints the private bus and then
// waits for its standard input to end. Only this process holds the other end of that input (it is
// close-on-exec, so no child inherits it): when the process ends, however it ends, the session and
// its daemons end with it, and the script removes its directory.
KeyringSession start() {
  if (insidePrivateSession()) return {.ready = true};
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return failed(std::string("pipe: ") + std::strerror(errno));
  }
  char errorsPath[] = "/tmp/corvendale-keyring-XXXXXX";
  int errors = ::mkostemp(errorsPath, O_CLOEXEC);
  if (errors < 0) return failed(std::string("mkostemp: ") + std::strerror(errno));
  ::unlink(errorsPath);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, errors, 2);
  std::string script = CORVENDALE_SOURCE_DIR "/scripts/with-keyring.sh";
  const char* argv[] = {"bash",
                        script.c_str(),
                        "sh",
                        "-c",
                        "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null",
                        nullptr};
  pid_t pid = -1;
  int spawned =
      ::posix_spawnp(&pid, "bash", &actions, nullptr, const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) return failed(std::string("bash: ") + std::strerror(spawned));

  std::string bus = firstLine(out[0], std::chrono::seconds(30));
  ::close(out[0]);
  if (bus.empty()) {
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string why = readAll(errors);
    ::close(errors);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {.unavailable = true, .why = why};
    return failed(why.empty() ? "scripts/with-keyring.sh ended without a bus" : why);
  }
  ::close(errors);
  // in[1] stays open for the rest of the process: it is what keeps the session.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  ::setenv("CORVENDALE_PRIVATE_BUS", bus.c_str(), 1);
  return {.ready = true};
}

}  // namespace

const KeyringSession& privateSecretService() {
  static const KeyringSession session = start();
  return session;
}

}  // namespace corvendale::testkit
