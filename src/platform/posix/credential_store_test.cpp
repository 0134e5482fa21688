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

class SecretService : public testing::Test {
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
    testkit::FakeRandom rng(static_cast<std::uint64_t>(::getpid()) << 32 ^ ++counter);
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
    std::string& got = pending_;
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
    std::size_t cut = std::min(got.find('\n'), got.size());
    std::string first = got.substr(0, cut);
    got.erase(0, std::min(cut + 1, got.size()));  // later lines wait for the next call
    return first;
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
  std::string pending_;
};

// A private session bus with nothing on it and no service to start on demand.
class PrivateBus : public testing::Test {
 protected:
  void SetUp() override {
    std::string config = dir / "bus.conf";
    // A test may add rules in policy.conf and have the bus reload them (reloadPolicy).
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.path()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "<include ignore_missing=\"yes\">"
                          << (dir / "policy.conf") << "</include></busconfig>";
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
    return probeRun({what}, blob, limit).front();
  }

  // Operations in turn on one store of one process, as the calls of one run: a line for each.
  std::vector<std::string> probeRun(const std::vector<std::string>& ops, std::string_view blob,
                                    std::chrono::milliseconds limit) {
    std::string list;
    for (const auto& op : ops) list += (list.empty() ? "" : ",") + op;
    Process p({CORVENDALE_KEYRING_PROBE, list, target, std::to_string(limit.count())}, env);
    p.send(blob);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ops.size(); ++i)
      out.push_back(p.line(limit + std::chrono::seconds(8)));
    EXPECT_NE(p.exitStatus(std::chrono::seconds(2)), -1) << list << " did not end";
    return out;
  }

  // Runs a shell command on this bus; its exit status.
  int shell(const std::string& command) {
    Process p({"sh", "-c", command}, env);
    return p.exitStatus(std::chrono::seconds(10));
  }

  // A real Secret Service on this bus, with an unlocked default collection; its process id.
  int startKeyring() {
    if (shell("printf throwaway | gnome-keyring-daemon --unlock --components=secrets "
              ">/dev/null 2>&1") != 0) {
      ADD_FAILURE() << "gnome-keyring-daemon";
      return -1;
    }
    // The daemon claims its name on the bus a moment after it forks; on a busy machine that
    // moment can be seconds, so the wait is bounded generously and ends as soon as it answers.
    std::string ready;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready.starts_with("error notFound") && std::chrono::steady_clock::now() < until) {
      ready = probe("read");
      if (!ready.starts_with("error notFound"))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ready.starts_with("error notFound")) << ready;
    Process owner({"sh", "-c",
                   "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                   "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
                   "string:org.freedesktop.secrets | grep -o 'uint32 [0-9]*' | cut -d' ' -f2"},
                  env);
    keyringPid = std::atoi(owner.line(std::chrono::seconds(10)).c_str());
    EXPECT_GT(keyringPid, 0) << "the Secret Service's process";
    return keyringPid;
  }

  // Makes the bus read policy.conf again, holding these rules.
  void reloadPolicy(const std::string& rules) {
    std::ofstream(dir / "policy.conf")
        << "<busconfig><policy context=\"default\">" << rules << "</policy></busconfig>";
    ASSERT_EQ(shell("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                    "/org/freedesktop/DBus org.freedesktop.DBus.ReloadConfig >/dev/null"),
              0);
  }

  void TearDown() override {
    // A stopped daemon could not notice that its bus is gone.
    if (keyringPid > 0) ::kill(keyringPid, SIGCONT);
  }

  int keyringPid = -1;

  testkit::TempDir dir;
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
  ASSERT_GT(startKeyring(), 0);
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

// A Secret Service that stops answering (its daemon stopped) costs a run one time limit: once one
// call has gone unanswered, every later call of the run fails at once, without asking it again,
// so that a run with several records to remove does not wait for each.
TEST_F(PrivateBus, frozenServiceCostsARunOneTimeLimit) {
  ASSERT_GT(startKeyring(), 0);
  ASSERT_EQ(probe("write", secret), "ok");
  ASSERT_EQ(::kill(keyringPid, SIGSTOP), 0);
  auto lines =
      probeRun({"read", "remove", "write", "read"}, secret, std::chrono::milliseconds(500));
  EXPECT_TRUE(lines[0].starts_with("error other: keyring read: no answer in time")) << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("error other: ")) << lines[i];
    EXPECT_NE(lines[i].find("an earlier call of this run got no answer"), std::string::npos)
        << "call " << i << " asked the frozen service again: " << lines[i];
  }
  ASSERT_EQ(::kill(keyringPid, SIGCONT), 0);
  EXPECT_EQ(probe("read"), "ok " + secret) << "a later run asks again";
}

// The removal of a record the run has just written is not given up with the run's other calls:
// after a call that went unanswered, it still asks the service, within its own limit.
TEST_F(PrivateBus, undoingAWriteAsksAgainAfterACallWentUnanswered) {
  Process squatter({CORVENDALE_KEYRING_PROBE, "squat"}, env);
  ASSERT_EQ(squatter.line(std::chrono::seconds(10)), "owned");
  auto lines = probeRun({"read", "remove", "undo"}, "", std::chrono::milliseconds(300));
  EXPECT_TRUE(lines[0].starts_with("error other: keyring read: no answer in time")) << lines[0];
  EXPECT_NE(lines[1].find("an earlier call of this run got no answer"), std::string::npos)
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("error other: keyring remove: no answer in time"))
      << "the undo did not ask again: " << lines[2];
}

// A write whose new item is stored but whose older item of the same target cannot be removed
// fails, and takes its new item away again: no secret stays that the caller will not name. The
// bus itself refuses the removal of the older item.
TEST_F(PrivateBus, writeThatCannotRemoveTheOlderItemRemovesItsOwn) {
  if (shell("command -v secret-tool >/dev/null") != 0)
    GTEST_SKIP() << "secret-tool is not installed";
  ASSERT_GT(startKeyring(), 0);
  ASSERT_EQ(shell("printf older | secret-tool store --label=x target '" + target +
                  "' username someone-else"),
            0);
  Process search({"sh", "-c",
                  "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                  "/org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems "
                  "dict:string:string:target,'" +
                      target + "' | grep -o '/org/freedesktop/secrets/collection/[^\"]*'"},
                 env);
  std::string older = search.line(std::chrono::seconds(10));
  ASSERT_FALSE(older.empty()) << "the older item's path";
  reloadPolicy(
      "<deny send_destination=\"org.freedesktop.secrets\" "
      "send_interface=\"org.freedesktop.Secret.Item\" send_member=\"Delete\" "
      "send_path=\"" +
      older + "\"/>");

  std::string out = probe("write", secret, std::chrono::milliseconds(3000));
  EXPECT_TRUE(out.starts_with("error other: ")) << out;
  EXPECT_EQ(out.find("SECRET-MARK"), std::string::npos);
  // The items of the target as another client lists them: only the older one is left.
  Process listing({"sh", "-c",
                   "secret-tool search --all target '" + target +
                       "' 2>&1 | grep -E '^(secret|attribute.username) = ' | tr '\\n' ' '; echo"},
                  env);
  std::string items = listing.line(std::chrono::seconds(10));
  EXPECT_NE(items.find("username = someone-else"), std::string::npos) << items;
  EXPECT_EQ(items.find("username = probe"), std::string::npos) << "the new item stayed: " << items;
  EXPECT_EQ(items.find("SECRET-MARK"), std::string::npos) << items;
}

}  // namespace
}  // namespace corvendale::platform
