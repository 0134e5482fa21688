#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/scripted_server.h"

extern char** environ;

// Starting the stand-in as a child process and talking to it over a loopback socket.
namespace corvendale::testkit {

const Platform thisPlatform = Platform::posix;

bool scriptedServerAvailable() {
  return true;
}

std::unique_ptr<ScriptedServer> ScriptedServer::start(const Options& o) {
  std::vector<std::string> args{"node", CORVENDALE_SOURCE_DIR "/tests/support/scripted.js"};
  for (const auto& h : o.untrusted) args.insert(args.end(), {"--untrusted", h});
  for (const auto& h : o.misnamed) args.insert(args.end(), {"--misnamed", h});
  // argv points into the strings of args, so args must be complete before this and outlive the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of later children: an inherited copy of in[1] would hold
  // the input open after the destructor closes it. The copies dup2 makes as 0 and 1 lack the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ) != 0) die("spawn node");
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // Without this close, the read below would block forever if the child exits without printing a
  // line.
  close(out[1]);

  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  return announced(line, pid, in[1]);
}

ScriptedServer::~ScriptedServer() {
  // Must precede waitpid, which would otherwise wait for a child that is still waiting for input.
  close(input_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::pair<int, std::string> ScriptedServer::control(std::string_view method, std::string_view path,
                                                    std::string_view body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(control_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  std::string req = controlRequest(method, path, body);
  for (std::size_t sent = 0; sent < req.size();) {
    // write may take only part: if it takes 60 of 100 bytes, the next round starts at offset 60.
    ssize_t n = write(fd, req.data() + sent, req.size() - sent);
    if (n <= 0) die("write");
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[16384];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return controlAnswer(answer);
}

}  // namespace corvendale::testkit
