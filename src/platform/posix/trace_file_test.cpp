#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "testing/fake_environment.h"
#include "testing/temp_dir.h"

namespace corvendale::platform {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraceFile : public testing::Test {
 protected:
  std::unique_ptr<Trace> traceAt(const std::string& where) {
    env.variables["CORVENDALE_TRACE"] = where;
    return systemTrace(env, stateDir);
  }
  testkit::FakeEnvironment env;
  testkit::TempDir dir;
  std::string stateDir = dir / ".qocorvendale";
};

TEST_F(TraceFile, anUnsetEmptyOrRelativeVariableGivesNoTrace) {
  EXPECT_EQ(systemTrace(env, stateDir), nullptr);
  for (const char* where : {"", "trace.log", "./trace.log", "~/trace.log"}) {
    EXPECT_EQ(traceAt(where), nullptr) << where;
  }
}

TEST_F(TraceFile, createsAnOwnerOnlyFileAndAppendsOneLinePerCall) {
  const std::string path = dir / "trace.log";
  const mode_t saved = ::umask(0);  // the mode given at creation is the file's own
  {
    auto t = traceAt(path);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->enabled());
    t->line("first");
    t->line("second\nline");
  }
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string pid = std::to_string(::getpid());
  const std::regex shape("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + pid +
                         " first\n)(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + pid +
                         " second line\n)");
  EXPECT_TRUE(std::regex_match(slurp(path), shape)) << slurp(path);

  // A later run appends; what was there stays.
  traceAt(path)->line("third");
  const std::string now = slurp(path);
  EXPECT_TRUE(now.ends_with(" third\n"));
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 3);
}

TEST_F(TraceFile, anythingButARegularFileOfTheUsersIsLeftAlone) {
  const std::string target = dir / "target";
  std::ofstream(target) << "kept";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link to a file",
       [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
      {"a dangling link",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((dir / "nowhere").c_str(), p.c_str()), 0);
       }},
      // Without a reader an open for writing would wait for ever.
      {"a FIFO without a reader",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"below a missing directory", [](const std::string&) {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / ("case" + std::to_string(n++));
    if (std::string_view(c.name) == "below a missing directory") path += "/missing/trace.log";
    c.make(path);
    auto t = traceAt(path);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled());
    t->line("still nothing");
  }
  EXPECT_EQ(slurp(target), "kept");
  struct stat st {};
  EXPECT_NE(::lstat((dir / "nowhere").c_str(), &st), 0) << "the dangling link's target was created";
}

// Lines appended to config.json or a record would break the state, and a file made where the
// state directory belongs would keep the run from making it: such a trace is never opened,
// however its path reaches there.
TEST_F(TraceFile, aPathInTheStateDirectoryIsNeverOpened) {
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
  const std::string home = dir.path();
  ASSERT_EQ(::symlink(home.c_str(), (dir / "home-link").c_str()), 0);
  const std::string missingState = home + "/.qocorvendale";
  struct Case {
    const char* name;
    std::string where;
  } cases[] = {
      {"the state directory itself, not yet made", missingState},
      {"through a link to the home", dir / "home-link/.qocorvendale"},
      {"through ..", home + "/elsewhere/../.qocorvendale"},
      {"a trailing slash", missingState + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = traceAt(c.where);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled());
    struct stat st {};
    EXPECT_NE(::lstat(missingState.c_str(), &st), 0) << "a file took the state directory's place";
  }

  ASSERT_EQ(::mkdir(stateDir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / ".qocorvendale/connections").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(stateDir.c_str(), (dir / "state-link").c_str()), 0);
  const std::string config = stateDir + "/config.json";
  std::ofstream(config) << "{}\n";
  Case inside[] = {
      {"config.json", config},
      {"a new file in it", stateDir + "/trace.log"},
      {"a new file below it", stateDir + "/connections/trace.log"},
      {"the state directory", stateDir},
      {"its own entry", stateDir + "/."},
      {"through a link to it", dir / "state-link/config.json"},
      {"through ..", stateDir + "/connections/../config.json"},
  };
  for (const auto& c : inside) {
    SCOPED_TRACE(c.name);
    auto t = traceAt(c.where);
    t->line("never written");
    EXPECT_FALSE(t->enabled());
  }
  EXPECT_EQ(slurp(config), "{}\n");
  struct stat st {};
  EXPECT_NE(::lstat((stateDir + "/trace.log").c_str(), &st), 0);
  EXPECT_NE(::lstat((stateDir + "/connections/trace.log").c_str(), &st), 0);

  // A name that only begins like the state directory's is no part of it.
  auto beside = traceAt(stateDir + "-trace.log");
  beside->line("written");
  EXPECT_TRUE(beside->enabled());
  EXPECT_TRUE(slurp(stateDir + "-trace.log").ends_with(" written\n"));
}

// A run without a home cannot know the home its user's other runs use (another HOME in a
// container, under sudo -E): besides its account's state directory, every directory of the
// state directory's name is kept out of, however the path reaches it, and no file takes that
// name.
TEST_F(TraceFile, withoutAHomeEveryDirectoryOfTheStateNameIsLeftAlone) {
  const std::string other = dir / "other/.qocorvendale";
  for (const std::string& d : {dir / "other", other, other + "/connections"}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  }
  const std::string config = other + "/config.json";
  std::ofstream(config) << "{}\n";
  ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(other.c_str(), (dir / "state-link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "home-link").c_str()), 0);
  struct Case {
    const char* name;
    std::string where;
  } cases[] = {
      {"another home's config.json", config},
      {"a new file in another home's state directory", other + "/trace.log"},
      {"a new file below it", other + "/connections/trace.log"},
      {"through a link to it", dir / "state-link/config.json"},
      {"through a link to its home", dir / "home-link/.qocorvendale/config.json"},
      {"a file of the state directory's name", dir / ".qocorvendale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.variables["CORVENDALE_TRACE"] = c.where;
    auto t = systemTrace(env, stateDir, ".qocorvendale");
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled());
  }
  EXPECT_EQ(slurp(config), "{}\n");
  struct stat st {};
  EXPECT_NE(::lstat((other + "/trace.log").c_str(), &st), 0);
  EXPECT_NE(::lstat((other + "/connections/trace.log").c_str(), &st), 0);
  EXPECT_NE(::lstat(stateDir.c_str(), &st), 0) << "a file took the state directory's name";

  // Elsewhere the trace is written, beside the other home's state directory too.
  env.variables["CORVENDALE_TRACE"] = dir / "other/trace.log";
  auto beside = systemTrace(env, stateDir, ".qocorvendale");
  beside->line("written");
  EXPECT_TRUE(beside->enabled());
}

// Another name for a state file or directory, made without going through the state directory's
// own path: the trace judges what it opens, so none of them is ever appended to.
class TraceIdentity : public TraceFile {
 protected:
  void SetUp() override {
    for (const std::string& d : {stateDir, stateDir + "/connections", record}) {
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    }
    std::ofstream(config) << "{}\n";
    std::ofstream(token) << "{\"access_token\":\"t\"}";
  }
  // Whether a trace at where wrote nothing, and the state files kept their bytes.
  ::testing::AssertionResult neverWritten(const std::string& where) {
    auto t = traceAt(where);
    t->line("never written");
    if (t->enabled()) return ::testing::AssertionFailure() << where << " was opened";
    if (slurp(config) != "{}\n") return ::testing::AssertionFailure() << "config.json changed";
    if (slurp(token) != "{\"access_token\":\"t\"}")
      return ::testing::AssertionFailure() << "oauth.json changed";
    return ::testing::AssertionSuccess();
  }
  std::string record = stateDir + "/connections/" + std::string(43, 'C');
  std::string config = stateDir + "/config.json";
  std::string token = record + "/oauth.json";
};

TEST_F(TraceIdentity, aHardLinkToAStateFileIsNeverAppendedTo) {
  ASSERT_EQ(::link(config.c_str(), (dir / "config-link").c_str()), 0);
  ASSERT_EQ(::link(token.c_str(), (dir / "token-link").c_str()), 0);
  EXPECT_TRUE(neverWritten(dir / "config-link"));
  EXPECT_TRUE(neverWritten(dir / "token-link"));
}

// Writes text to the file at path; false when it cannot.
bool writeTo(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return bool(out << text);
}

// Puts the calling process (a child of the test) in a mount namespace of its own, so that
// nothing mounted there outlives it: as root directly, otherwise in a user namespace of its own
// where it is root (the user's own files are root's there). False where neither can be made.
bool ownMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeTo("/proc/self/setgroups", "deny") ||
        !writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A bind mount shows the state directory, a directory below it or a single file of it under a
// name of its own; what is opened there is the same directory or file. Made in a mount
// namespace of a child's own, so that nothing of it outlives the test; skipped where the system
// lets no one make one.
TEST_F(TraceIdentity, aBindMountOfTheStateDirectoryOrBelowIsNeverWrittenTo) {
  enum class Shape {
    directory,  // source bound on a directory, the trace at trace below it
    file,       // source bound on a file, the trace that file
    tmpfs,      // a tmpfs mounted on source, with a record in it, and bound on a directory
  };
  struct Row {
    const char* name;
    Shape shape;
    std::string source, trace;
  } rows[] = {
      {"the state directory", Shape::directory, stateDir, "config.json"},
      {"the state directory, a new file", Shape::directory, stateDir, "trace.log"},
      {"the home", Shape::directory, dir.path(), ".qocorvendale/config.json"},
      {"a record's directory", Shape::directory, record, "oauth.json"},
      {"a record's directory, a new file", Shape::directory, record, "trace.log"},
      {"config.json alone", Shape::file, config, ""},
      {"a token record alone", Shape::file, token, ""},
      {"a record's directory of a file system of its own", Shape::tmpfs, record, "oauth.json"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mountPoint = dir / ("mount" + std::to_string(n++));
    if (row.shape == Shape::file) {
      std::ofstream(mountPoint) << "";
      ASSERT_EQ(::chmod(mountPoint.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!ownMountNamespace()) ::_exit(77);
      if (row.shape == Shape::tmpfs &&
          (::mount("tmpfs", row.source.c_str(), "tmpfs", 0, "mode=0700") != 0 ||
           !writeTo(row.source + "/oauth.json", "{}"))) {
        ::_exit(77);
      }
      if (::mount(row.source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(77);
      }
      auto t = traceAt(row.shape == Shape::file ? mountPoint : mountPoint + "/" + row.trace);
      t->line("never written");
      ::_exit(t->enabled() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      GTEST_SKIP() << row.name << ": no mount can be made here, neither as root nor in a user "
                   << "namespace of the test's own";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the trace was opened";
    EXPECT_EQ(slurp(config), "{}\n");
    EXPECT_EQ(slurp(token), "{\"access_token\":\"t\"}");
    struct stat st {};
    EXPECT_NE(::lstat((stateDir + "/trace.log").c_str(), &st), 0);
    EXPECT_NE(::lstat((record + "/trace.log").c_str(), &st), 0);
  }
}

// A link whose target another user may swap (it lies in a directory they can change) between a
// harmless directory and the state directory, as fast as it can while traces are opened through
// it: the directory each trace opened is the one it judged, so config.json is never appended to.
TEST_F(TraceIdentity, aLinkSwappedWhileTheTraceOpensNeverReachesTheStateDirectory) {
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string swing = dir / "swing";
  ASSERT_EQ(::symlink(elsewhere.c_str(), swing.c_str()), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string next = dir / "swing.next";
    for (bool toState = true; !done; toState = !toState) {
      ::unlink(next.c_str());
      if (::symlink((toState ? stateDir : elsewhere).c_str(), next.c_str()) != 0) break;
      ::rename(next.c_str(), swing.c_str());
    }
  });
  for (int i = 0; i < 2000 && slurp(config) == "{}\n"; ++i)
    traceAt(swing + "/config.json")->line("x");
  done = true;
  swapper.join();
  EXPECT_EQ(slurp(config), "{}\n");
}

// Past the caller's file size limit a write raises SIGXFSZ, which the process ignores from its
// start (guardProcess): the trace's write then fails and the trace is dropped, the run goes on.
TEST_F(TraceFile, aFileSizeLimitDropsTheTraceInsteadOfEndingTheRun) {
  const std::string path = dir / "full.log";
  std::ofstream(path) << std::string(4096, 'x');
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {
      1024, 1024
    };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    guardProcess();
    auto t = traceAt(path);
    t->line("past the limit");
    ::_exit(t->enabled() ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), std::string(4096, 'x'));
}

}  // namespace
}  // namespace corvendale::platform
