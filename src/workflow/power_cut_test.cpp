// Power cuts at every call of every saving run: each disk a cut could leave still reads, names
// no record it lacks, and keeps true every answer already printed.

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "service/client.h"
#include "state/config.h"
#include "state/records.h"
#include "testing/crash_file_system.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "workflow/connect.h"

namespace corvendale::workflow {
namespace {

using testkit::CrashFileSystem;
using testkit::DiskTree;

constexpr std::int64_t t0 = 1'800'000'000;
const std::string home = "/home/ann";
const std::string stateDir = home + "/.qocorvendale";
const std::string host = "test.corvendale.example";
const std::string projectA = "/home/ann/a";
const std::string projectB = "/home/ann/b";
const std::string projectC = "/home/ann/c";

// One machine on a disk: the crash-simulating file system and fakes for every other seam.
struct Machine {
  Machine(const DiskTree& disk, std::int64_t now, std::uint64_t seed)
      : files(disk), time(now), rng(seed) {
    env.homeDir = home;
  }
  CrashFileSystem files;
  testkit::FakeCredentialStore keyring;
  testkit::FakeTransport https;
  testkit::FakeClock time;
  testkit::FakeRandom rng;
  testkit::FakeEnvironment env;
  platform::Services services{files, keyring, https, time, rng, env};
  service::Client client{https, time, rng};

  Output run(const Options& o) {
    const Invocation inv{.app = service::lookup(o.host).value_or(service::App{}), .opts = o};
    return connect(stateDir, client, inv, services);
  }
};

// The service's answers a step asks for, as a caller meets them.
void serveStart(testkit::FakeTransport& https, const std::string& session) {
  https.reply(200, R"({"data":{"session_id":")" + session + R"(","state":")" + session + "." +
                       std::string(42, 'S') + "A" + R"(","expires_at":)" +
                       std::to_string(t0 + 600) + R"(,"interval":5}})");
}
void serveReady(testkit::FakeTransport& https, const std::string& token) {
  https.reply(200, R"({"data":{"status":"ready","code":"code-1"}})");
  https.reply(200, R"({"access_token":")" + token + R"(","token_type":"Bearer"})");
  https.reply(200, R"({"data":{"qoId":"ann"}})");
}
void serveAccount(testkit::FakeTransport& https) {
  https.reply(200, R"({"data":{"qoId":"ann"}})");
}
const std::string sessionA = std::string(42, 'A') + "A";
const std::string sessionB = std::string(42, 'B') + "A";
const std::string sessionC = std::string(42, 'C') + "A";

// What a project's plain report must say, by the answers printed so far.
struct Truth {
  std::string connection;
  bool attempt = false;
};

struct Step {
  std::string name;
  std::string project;  // the project it changes, if any
  std::function<Options()> options;
  std::function<void(testkit::FakeTransport&)> serve;
  Status status;  // the answer expected when nothing is cut
  std::int64_t now = t0;
};

class PowerCut : public testing::Test {
 protected:
  std::map<std::string, Truth> truth;  // by project
  std::string connectionA, connectionA2;
  int crashPoints = 0;
  int states = 0;
  std::uint64_t seed = 1000;

  Options opts(std::string project) { return {.host = host, .project = std::move(project)}; }

  // The report of each project and the caller's next step, each on its own copy of the disk.
  void check(const DiskTree& disk, const Step& cut, const Step* next, bool printed,
             const std::map<std::string, Truth>& before,
             const std::map<std::string, Truth>& after) {
    ++states;
    SCOPED_TRACE(std::string("cut in \"") + cut.name + (printed ? "\" after its answer" : "\""));
    checkRecords(disk);
    if (printed) checkNoUnnamedToken(disk);
    for (const std::string& p : {projectA, projectB, projectC}) {
      Machine m(disk, cut.now, ++seed);
      const Output report = m.run({.host = host, .project = p});
      ASSERT_NE(report.status, Status::storageError) << p << ": " << json::encode(report);
      ASSERT_NE(report.status, Status::invalidResponse) << p;
      const bool changing = !printed && p == cut.project;
      auto expect = [&](const Truth& t) {
        if (!t.connection.empty())
          return report.status == Status::configured && report.connection == t.connection;
        if (t.attempt) return report.status == Status::pending;
        return report.status == Status::unconfigured;
      };
      const Truth& was =
          (printed ? after : before).contains(p) ? (printed ? after : before).at(p) : Truth{};
      if (!changing) {
        EXPECT_TRUE(expect(was)) << p << " reports " << json::encode(report);
      } else {
        const Truth& will = after.contains(p) ? after.at(p) : Truth{};
        // A run cut short may have gone part of its way, never elsewhere: a connection it
        // reports is the one before or the one after.
        if (report.status == Status::configured) {
          EXPECT_TRUE(report.connection == was.connection || report.connection == will.connection)
              << p << " reports " << json::encode(report);
        }
        if (!was.connection.empty() && was.connection == will.connection) {
          EXPECT_EQ(report.connection, was.connection) << p << " lost its connection";
        }
      }
    }
    // The caller's next step: the same step again when it got no answer, else the next one.
    const Step* again = printed ? next : &cut;
    if (again != nullptr) {
      Machine m(disk, again->now, ++seed);
      again->serve(m.https);
      const Output answer = m.run(again->options());
      EXPECT_NE(answer.status, Status::storageError) << again->name << ": " << json::encode(answer);
      EXPECT_NE(answer.status, Status::invalidResponse) << again->name;
    }
  }

  // Once an answer is printed, every token file on the disk is named by config.json or noted
  // for a later run's removal: a secret that neither names would stay for ever.
  void checkNoUnnamedToken(const DiskTree& disk) {
    Machine m(disk, t0, ++seed);
    state::Store store(m.services, stateDir);
    auto c = store.read();
    ASSERT_TRUE(c) << "config.json does not read: " << c.error().text();
    auto note = disk.paths.find(stateDir + "/leftovers.json");
    const std::string prefix = stateDir + "/connections/";
    for (const auto& [path, entry] : disk.paths) {
      if (entry.directory || !path.starts_with(prefix) || !path.ends_with("/oauth.json")) continue;
      const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - 11);
      const bool noted = note != disk.paths.end() &&
                         note->second.bytes.find("\"connections/" + id + "\"") != std::string::npos;
      EXPECT_TRUE(c->connections.contains(id) || noted)
          << "the token record of " << id << " is named by nothing";
    }
  }

  // config.json names only records that are there and read.
  void checkRecords(const DiskTree& disk) {
    auto config = disk.paths.find(stateDir + "/config.json");
    if (config == disk.paths.end()) return;
    Machine m(disk, t0, ++seed);
    state::Store store(m.services, stateDir);
    auto c = store.read();
    ASSERT_TRUE(c) << "config.json does not read: " << c.error().text();
    for (const auto& [id, conn] : c->connections) {
      auto bytes = state::Record::token(conn.storage, id).get(m.services, stateDir);
      ASSERT_TRUE(bytes) << "config.json names a token it lacks: " << bytes.error().text();
      state::TokenRecord token;
      EXPECT_TRUE(json::decode(*bytes, token) && !token.access.empty()) << "a spoiled token";
    }
    c->pending.forEach([&](std::string_view, std::string_view, const state::Pending& q) {
      EXPECT_TRUE(q.record().get(m.services, stateDir)) << "config.json names an attempt it lacks";
    });
  }
};

TEST_F(PowerCut, everyDiskACutCouldLeaveReadsAndKeepsWhatWasAnswered) {
  // The options of a step of a project, made when the step runs (a connection id is known only
  // once an earlier step answered it).
  auto of = [&](const std::string& project, std::function<void(Options&)> change) {
    return [this, project, change] {
      Options o{.host = host, .project = project};
      change(o);
      return o;
    };
  };
  const std::vector<Step> steps = {
      {"-set-default-storage file", "", [] { return Options{.setDefaultStorage = "file"}; },
       [](auto&) {}, Status::defaultStorageSet},
      {"A: -storage default", projectA, of(projectA, [](auto& o) { o.storage = "default"; }),
       [](auto& h) { serveStart(h, sessionA); }, Status::pending},
      {"A: -resume", projectA, of(projectA, [](auto& o) { o.resume = true; }),
       [](auto& h) { serveReady(h, "token-1"); }, Status::connected},
      {"B: -use A's connection", projectB, of(projectB, [&](auto& o) { o.use = connectionA; }),
       [](auto& h) { serveAccount(h); }, Status::connected},
      {"A: -storage file -replace", projectA,
       of(projectA,
          [](auto& o) {
            o.storage = "file";
            o.replace = true;
          }),
       [](auto& h) { serveStart(h, sessionB); }, Status::pending},
      {"A: -resume to its new connection", projectA, of(projectA, [](auto& o) { o.resume = true; }),
       [](auto& h) { serveReady(h, "token-2"); }, Status::connected},
      {"B: -disconnect", projectB, of(projectB, [](auto& o) { o.disconnect = true; }), [](auto&) {},
       Status::disconnected},
      {"C: -storage file", projectC, of(projectC, [](auto& o) { o.storage = "file"; }),
       [](auto& h) { serveStart(h, sessionC); }, Status::pending},
      // C's attempt has expired: B's run sweeps it away.
      {"B: -use A's new connection, sweeping C's expired attempt", projectB,
       of(projectB, [&](auto& o) { o.use = connectionA2; }), [](auto& h) { serveAccount(h); },
       Status::connected, t0 + 700},
      // No project uses A's first connection any more.
      {"-forget A's first connection", "", of(projectA, [&](auto& o) { o.forget = connectionA; }),
       [](auto&) {}, Status::disconnected, t0 + 700},
  };

  DiskTree disk;
  disk.paths["/home"] = {.directory = true};
  disk.paths[home] = {.directory = true};
  Machine machine(disk, t0, 1);
  std::vector<DiskTree> cut;  // the disks of the crash points of the running step
  machine.files.beforeCall = [&] {
    ++crashPoints;
    for (auto& t : machine.files.crashStates()) cut.push_back(std::move(t));
  };

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Step* next = i + 1 < steps.size() ? &steps[i + 1] : nullptr;
    if (s.now > t0) truth[projectC].attempt = false;  // it has expired by now
    cut.clear();
    machine.time.set(s.now);
    s.serve(machine.https);
    const auto before = truth;
    const Output answer = machine.run(s.options());
    ASSERT_EQ(answer.status, s.status) << s.name << ": " << json::encode(answer);

    // What the answer makes true.
    if (!s.project.empty()) {
      Truth& t = truth[s.project];
      if (answer.status == Status::connected) t = {.connection = answer.connection};
      if (answer.status == Status::pending) t.attempt = true;
      if (answer.status == Status::disconnected) t = {};
    }
    if (s.name == "A: -resume") connectionA = answer.connection;
    if (s.name == "A: -resume to its new connection") connectionA2 = answer.connection;

    for (const auto& d : cut) check(d, s, next, false, before, truth);
    // The cut right after the answer was printed: whatever was not yet durable is lost.
    ++crashPoints;
    for (const auto& d : machine.files.crashStates()) check(d, s, next, true, before, truth);
    if (HasFatalFailure()) return;
  }
  std::printf("power cuts: %d crash points, %d disks checked\n", crashPoints, states);
}

}  // namespace
}  // namespace corvendale::workflow
