#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace corvendale::platform {
namespace {

constexpr std::string_view standIn = "{\"status\":\"storage_error\",\"environment\":\"test\"}\n";
constexpr std::string_view ownRecord = "{\"status\":\"pending\",\"environment\":\"test\"}\n";

// What a run of the deadline probe printed and how it ended; status -1 when it was still running
// at the limit (it is killed then).
struct Ended {
  std::string out;
  int status = -1;
};

// The limits here only bound a test that has failed; a probe that works ends within a fraction of
// them, however busy the machine.
Ended probe(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(30)) {
  args.insert(args.begin(), CORVENDALE_DEADLINE_PROBE);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ended e;
  if (spawned != 0) {
    ::close(out[0]);
    return e;
  }
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the probe has ended (its output closed)
    e.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return e;
}

// A run that blocks past its bound ends with its stand-in, exit status 1; one whose own record
// went out first is never given a second one, and ends as it would have.
TEST(Deadline, endsARunThatOutlastsItWithTheStandInAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string_view out;
    int status;
  };
  const Case cases[] = {
      {"blocked without end", {"200", "block"}, standIn, 1},
      {"own record before the bound", {"200", "record", "50"}, ownRecord, 0},
  };
  for (const auto& c : cases) {
    Ended e = probe(c.args);
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.out, c.out) << c.name;
  }
}

// The run's own record and the stand-in reached at the same instant: exactly one of them is
// printed, whole, and the exit status is the one that goes with it.
TEST(Deadline, theRecordAndTheStandInNeverBothGoOut) {
  for (int i = 0; i < 40; ++i) {
    Ended e = probe({"30", "race"});
    ASSERT_TRUE((e.out == standIn && e.status == 1) || (e.out == ownRecord && e.status == 0))
        << "run " << i << ": status " << e.status << ", printed " << e.out;
  }
}

}  // namespace
}  // namespace corvendale::platform
