#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/system.h"
#include "testing/fake_random.h"
#include "testing/secret_service.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace corvendale::platform {
namespace {

using namespace std::string_literals;

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { CORVENDALE_REQUIRE_PRIVATE_KEYRING(); }
  void TearDown() override {
    if (store) (void)store->remove(target);
  }
  // Parallel test processes share one keyring; each test works on a target of its own.
  std::string target = "qocorvendale:connections/" + uniqueId();
  std::string user = target.substr(std::string("qocorvendale:").size());
  std::unique_ptr<CredentialStore> store = systemCredentialStore();

  static std::string uniqueId() {
    testing::FakeRandom rng(static_cast<std::uint64_t>(::getpid()) << 32 ^ ++counter);
    return platform::randomIdentifier(rng);
  }
  static inline std::uint64_t counter = 0;
};

TEST_F(SecretService, writeReadReplaceRemove) {
  std::string first = "{\"access_token\":\"first\"}";
  std::string second = "binary \0\x01\xff\xfe and more"s;
  ASSERT_TRUE(store->write(target, user, first));
  auto got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, first);

  ASSERT_TRUE(store->write(target, user, second));
  got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, second) << "a write replaces the credential, byte for byte";

  ASSERT_TRUE(store->remove(target));
  got = store->read(target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound) << got.error().text();
  auto again = store->remove(target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::notFound) << again.error().text();
}

TEST_F(SecretService, missingCredentialIsNotFound) {
  auto got = store->read(target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound) << got.error().text();
}

TEST_F(SecretService, targetsAreKeptApart) {
  std::string other = target + "x";
  ASSERT_TRUE(store->write(target, user, "mine"));
  auto got = store->read(other);
  ASSERT_FALSE(got) << "a lookup matched another target";
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound);
  ASSERT_FALSE(store->remove(other));
  EXPECT_EQ(*store->read(target), "mine");
}

TEST_F(SecretService, largeBlobRoundTrips) {
  std::string blob;
  for (int i = 0; i < 2560; ++i) blob += static_cast<char>(i * 7);
  ASSERT_TRUE(store->write(target, user, blob));
  EXPECT_EQ(*store->read(target), blob);
}

// Runs a shell command and returns its standard output.
std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// Another Secret Service client sees the item with exactly the agreed label and attributes, and
// an item that it stored is found by its target attribute.
TEST_F(SecretService, itemLayoutAsOtherClientsSeeIt) {
  if (output("command -v secret-tool").empty()) GTEST_SKIP() << "secret-tool is not installed";
  ASSERT_TRUE(store->write(target, user, "{\"access_token\":\"t\"}"));
  std::string seen = output("secret-tool search --all target '" + target + "' 2>&1");
  EXPECT_NE(seen.find("label = " + target + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.target = " + target + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.username = " + user + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("secret = {\"access_token\":\"t\"}\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("attribute.xdg:schema"), std::string::npos) << "only the two attributes";

  // An item of the same target with another user name is replaced too: the target is the key.
  ASSERT_EQ(std::system(("printf other | secret-tool store --label=x target '" + target +
                         "' username someone-else")
                            .c_str()),
            0);
  ASSERT_TRUE(store->write(target, user, "mine"));
  seen = output("secret-tool search --all target '" + target + "' 2>&1");
  EXPECT_EQ(seen.find("someone-else"), std::string::npos) << seen;
  EXPECT_EQ(*store->read(target), "mine");

  ASSERT_TRUE(store->remove(target));
  ASSERT_EQ(
      std::system(("printf stored | secret-tool store --label=x target '" + target + "' username u")
                      .c_str()),
      0);
  auto got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "stored");
}

// ---- Secret Services that misbehave, each on a session bus of its own ---------------------

// A child process with its standard input and output on pipes; killed and reaped when dropped.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (!env.contains(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Process() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void send(std::string_view bytes) {
    (void)!::write(in_, bytes.data(), bytes.size());
    closeInput();
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Output up to the first line feed, or all of it once the child closes it; empty when nothing
  // came within the limit.
  std::string line(std::chrono::milliseconds limit) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c[256];
      ssize_t n = ::read(out_, c, sizeof c);
      if (n <= 0) break;
      got.append(c, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find('\n'));
  }
  // The exit status, or -1 when the child is still running at the limit.
  int exitStatus(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// A private session bus with nothing on it and no service to start on demand.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.path()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>";
    // Its complaint that it may not raise its descriptor limit is no test's concern.
    std::string start =
        "exec dbus-daemon --config-file='" + config + "' --nofork --print-address 2>/dev/null";
    daemon = std::make_unique<Process>(std::vector<std::string>{"sh", "-c", start},
                                       std::map<std::string, std::string>{});
    address = daemon->line(std::chrono::seconds(10));
    ASSERT_NE(address, "") << "dbus-daemon (Debian package dbus) did not start";
    env = {{"DBUS_SESSION_BUS_ADDRESS", address},
           {"XDG_DATA_HOME", dir / "data"},
           {"XDG_RUNTIME_DIR", dir.path()},
           {"GNOME_KEYRING_CONTROL", ""}};
  }

  // One store operation in a fresh process on this bus: its one line of output, or empty when it
  // did not end within the bound (which is far below D-Bus's own 25 seconds).
  std::string probe(const std::string& what, std::string_view blob = "",
                    std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
    Process p({CORVENDALE_KEYRING_PROBE, what, target, std::to_string(limit.count())}, env);
    p.send(blob);
    std::string out = p.line(limit + std::chrono::seconds(8));
    EXPECT_NE(p.exitStatus(std::chrono::seconds(2)), -1) << what << " did not end";
    return out;
  }

  testing::TempDir dir;
  std::unique_ptr<Process> daemon;
  std::string address;
  std::map<std::string, std::string> env;
  std::string target = "qocorvendale:connections/" + std::string(43, 'A');
  const std::string secret = "{\"access_token\":\"SECRET-MARK\"}";
};

TEST_F(PrivateBus, noSecretServiceIsAnErrorAtOnce) {
  for (const char* what : {"write", "read", "remove"}) {
    std::string out = probe(what, secret);
    EXPECT_TRUE(out.starts_with("error other: ")) << what << ": " << out;
  }
}

TEST_F(PrivateBus, noBusIsAnError) {
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-such-socket");
  std::string out = probe("read");
  EXPECT_TRUE(out.starts_with("error other: ")) << out;
}

TEST_F(PrivateBus, serviceThatNeverAnswersIsAnErrorWithinTheLimit) {
  Process squatter({CORVENDALE_KEYRING_PROBE, "squat"}, env);
  ASSERT_EQ(squatter.line(std::chrono::seconds(10)), "owned");
  for (const char* what : {"write", "read", "remove"}) {
    std::string out = probe(what, secret);
    EXPECT_TRUE(out.starts_with("error other: ")) << what << ": " << out;
    EXPECT_EQ(out.find("SECRET-MARK"), std::string::npos) << "the secret reached an error text";
  }
}

// A real daemon whose default collection gets locked: nothing is unlocked, nothing prompts, and
// the locked collection is an error of its own, not a missing record.
TEST_F(PrivateBus, lockedCollectionIsAnErrorAndNeverPrompts) {
  Process keyring({"sh", "-c",
                   "printf throwaway | gnome-keyring-daemon --unlock "
                   "--components=secrets >/dev/null 2>&1"},
                  env);
  ASSERT_EQ(keyring.exitStatus(std::chrono::seconds(10)), 0) << "gnome-keyring-daemon";
  std::string ready;
  for (int i = 0; i < 50 && !ready.starts_with("error notFound"); ++i) {
    ready = probe("read");
    if (!ready.starts_with("error notFound"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ready.starts_with("error notFound")) << ready;
  ASSERT_EQ(probe("write", secret), "ok");
  ASSERT_EQ(probe("read"), "ok " + secret);

  Process lock({"sh", "-c",
                "c=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default "
                "| grep -o '/org/freedesktop/secrets/collection/[A-Za-z0-9_]*') && "
                "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock array:objpath:$c "
                ">/dev/null"},
               env);
  ASSERT_EQ(lock.exitStatus(std::chrono::seconds(10)), 0) << "locking the collection";

  for (const char* what : {"write", "read", "remove"}) {
    std::string out = probe(what, secret);
    EXPECT_TRUE(out.starts_with("error other: ")) << what << ": " << out;
    EXPECT_NE(out.find("locked"), std::string::npos) << out;
    EXPECT_EQ(out.find("SECRET-MARK"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvendale::platform
