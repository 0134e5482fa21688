/*
 * Gives the workflow tests repeatable data and a checked way to run a command. The builder calls
 * on cfg make up a configuration, and seed writes it to the bench's state directory together with
 * a record for each attempt and connection it names. The serve functions hand canned replies to
 * the bench's HTTPS service for the next run. After connect returns, run checks the answer and the
 * saved configuration against the secrets that seed, servePoll and serveToken collected, so these
 * belong before it.
 */
#include "workflow/test_fixture.h"

#include <array>
#include <cctype>

#include "base/json.h"
#include "service/authorization_url.h"

namespace corvendale::workflow::test {

// The same label gives the same 32 bytes on every run and platform, so a test can compute an
// expected value again instead of storing it. The label's hash seeds four rounds of eight bytes
// each, written low byte first.
std::string ident(std::string_view label) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the whole label, then a splitmix stream
  for (char c : label) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::array<std::byte, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t z = (h += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (std::size_t b = 0; b < 8; ++b)
      bytes[i + b] = std::byte(static_cast<unsigned char>(z >> (8 * b)));
  }
  return base64url(bytes);
}

cfg& cfg::defaultStorage(std::string s) {
  c.DefaultStorage = std::move(s);
  return *this;
}
cfg& cfg::conn(const std::string& id, std::string environment, std::string storage) {
  c.Connections[id] = {.Environment = std::move(environment), .Storage = std::move(storage)};
  return *this;
}
cfg& cfg::map(const std::string& project, const std::string& environment, std::string id) {
  auto& inner = c.Projects[project];
  // The inner map is optional. It is created on first use and kept afterwards, so a project can
  // gather several environments; a repeated environment replaces its entry.
  if (!inner) inner.emplace();
  (*inner)[environment] = std::move(id);
  return *this;
}
cfg& cfg::attempt(const std::string& project, const std::string& environment, std::string id,
                  std::string storage, std::int64_t expires) {
  auto& inner = c.Pending[project];
  if (!inner) inner.emplace();
  (*inner)[environment] = {.ID = std::move(id), .Storage = std::move(storage), .Expires = expires};
  return *this;
}
// Leaves the project present with an inner map that holds nothing, which is a different state from
// a missing project or a null map. Attempts already there are kept.
cfg& cfg::emptyAttempts(const std::string& project) {
  if (!c.Pending[project]) c.Pending[project].emplace();
  return *this;
}
cfg& cfg::emptyProject(const std::string& project) {
  if (!c.Projects[project]) c.Projects[project].emplace();
  if (!c.Pending[project]) c.Pending[project].emplace();
  return *this;
}

// Everything but the host and the previous value follows from the id, so seed and a test's
// expectations agree without sharing an object.
service::attempt attemptFor(const std::string& id, std::string host, std::string previous) {
  const std::string session = ident(id + "/session");
  return {.Host = std::move(host),
          .Session = session,
          .State = session + "." + ident(id + "/state"),
          .Verifier = ident(id + "/verifier"),
          .Proof = ident(id + "/proof"),
          .Previous = std::move(previous)};
}

// Only the first 12 characters count: "abcdefghijklmnop" gives "token-abcdefghijkl", and ids that
// share them share a token.
std::string tokenFor(const std::string& id) {
  return "token-" + id.substr(0, 12);
}

// A missing project, a null inner map and a missing environment all give nullopt.
std::optional<state::pending> attemptOf(const state::config& c, const std::string& project,
                                        const std::string& environment) {
  auto p = c.Pending.find(project);
  if (p == c.Pending.end() || !p->second) return std::nullopt;
  auto e = p->second->find(environment);
  if (e == p->second->end()) return std::nullopt;
  return e->second;
}

namespace {
template <class Map>
void eachAttempt(const state::config& c, Map&& visit) {
  for (const auto& [project, inner] : c.Pending) {
    if (!inner) continue;
    for (const auto& [environment, q] : *inner) visit(q);
  }
}
}  // namespace

workflow::output WorkflowTest::run(workflow::options o) {
  // Host and project get defaults only when no default storage is being set; that command goes
  // through with exactly the options the test gave.
  if (o.setDefaultStorage.empty()) {
    if (o.host.empty()) o.host = testHost;
    if (o.project.empty()) o.project = P;
  }
  // An unknown host becomes an empty App, so that connect is still called and its answer can be
  // tested.
  const invocation inv{.app = service::Lookup(o.host).value_or(service::App{}), .opts = o};
  workflow::output answer = connect(bench.stateDir, bench.client, inv, bench.sys);

  const std::string line = json::encode(answer);
  const std::string config = configBytes().value_or("");

  for (const auto& s : secrets) {
    EXPECT_EQ(line.find(s), std::string::npos) << "a secret in the answer " << line;
    EXPECT_EQ(config.find(s), std::string::npos) << "a secret in config.json";
  }
  // Whatever happened, a saved configuration names only records that exist.
  auto bytes = configBytes();
  // Tests that damage the stored records on purpose turn checkConsistency off. A configuration
  // that is absent or does not decode is passed over here.
  if (checkConsistency && bytes) {
    state::config c;
    if (json::decode(*bytes, c)) {
      eachAttempt(c, [&](const state::pending& q) {
        EXPECT_TRUE(hasRecord(q.Storage, "attempts", q.ID))
            << "config.json names a missing attempt";
      });
      for (const auto& [id, conn] : c.Connections) {
        EXPECT_TRUE(hasRecord(conn.Storage, "connections", id))
            << "config.json names a missing token";
      }
    }
  }
  return answer;
}

// The configuration is saved last, after the records it names. A failed assertion inside the
// lambda leaves only the lambda, so the remaining attempts are still written.
void WorkflowTest::seed(const state::config& c) {
  ASSERT_TRUE(state::directory(bench.files, bench.stateDir));
  eachAttempt(c, [&](const state::pending& q) {
    // A test can put its own attempt under an id in overrides; other ids get the derived one.
    auto it = overrides.find(q.ID);
    const service::attempt a = it != overrides.end() ? it->second : attemptFor(q.ID);
    secrets.insert(a.Verifier);
    secrets.insert(a.Proof);
    const state::record r{.storage = q.Storage, .kind = "attempts", .id = q.ID};
    ASSERT_TRUE(r.put(bench.sys, bench.stateDir, a));
  });
  for (const auto& [id, conn] : c.Connections) {
    secrets.insert(tokenFor(id));
    const state::record r{.storage = conn.Storage, .kind = "connections", .id = id};
    ASSERT_TRUE(r.put(bench.sys, bench.stateDir, state::tokenRecord{.Access = tokenFor(id)}));
  }
  state::store s(bench.sys, bench.stateDir);
  ASSERT_TRUE(s.save(c));
}

// Any failed read gives nullopt, not just a missing file.
std::optional<std::string> WorkflowTest::configBytes() {
  auto bytes = bench.realFiles->readSecure(bench.state("config.json"));
  if (!bytes) return std::nullopt;
  return *bytes;
}

// Reads through bench.sys, unlike configBytes. A failed read marks the test as failed and returns
// an empty configuration, so the caller carries on.
state::config WorkflowTest::onDisk() {
  state::store s(bench.sys, bench.stateDir);
  auto c = s.read();
  EXPECT_TRUE(c) << c.error().text();
  return c.value_or(state::config{});
}

result<std::string> WorkflowTest::recordBytes(const std::string& storage, const std::string& kind,
                                              const std::string& id) {
  // Through the real services, so that an injected fault of the test does not hide the record.
  platform::services direct{.files = *bench.realFiles,
                            .keyring = bench.keyring,
                            .https = bench.https,
                            .time = bench.time,
                            .rng = bench.rng,
                            .env = bench.env};
  return state::record{.storage = storage, .kind = kind, .id = id}.get(direct, bench.stateDir);
}

// Keyring entries are looked up directly in the bench's keyring; for other storage, a record that
// cannot be read counts as absent.
bool WorkflowTest::hasRecord(const std::string& storage, const std::string& kind,
                             const std::string& id) {
  if (storage == "keyring") {
    return bench.keyring.entries.contains(state::record{storage, kind, id}.target());
  }
  return recordBytes(storage, kind, id).has_value();
}

std::optional<service::attempt> WorkflowTest::storedAttempt(const state::pending& q) {
  auto bytes = recordBytes(q.Storage, "attempts", q.ID);
  if (!bytes) return std::nullopt;
  service::attempt a;
  if (!json::decode(*bytes, a)) return std::nullopt;
  return a;
}

// The state is derived from the session alone, so a test that knows the session can work it out.
// Values are pasted into the JSON unescaped and must not need escaping.
void WorkflowTest::serveStart(const std::string& session, std::int64_t expires) {
  bench.https.reply(200, R"({"data":{"session_id":")" + session + R"(","state":")" + session + "." +
                             ident(session + "/state") + R"(","expires_at":)" +
                             std::to_string(expires) + R"(,"interval":5}})");
}

void WorkflowTest::servePoll(const std::string& status, const std::string& code) {
  // An empty string is found in any text, so adding one to secrets would fail every check in run.
  if (!code.empty()) secrets.insert(code);
  bench.https.reply(200, R"({"data":{"status":")" + status + R"(","code":")" + code + R"("}})");
}

void WorkflowTest::serveToken(const std::string& token) {
  secrets.insert(token);
  bench.https.reply(200, R"({"access_token":")" + token + R"(","token_type":"Bearer"})");
}

void WorkflowTest::serveAccount(const std::string& id) {
  bench.https.reply(200, R"({"data":{"qoId":")" + id + R"("}})");
}

// The host must be one that service::Lookup knows, since its result is dereferenced directly.
std::string linkOf(const service::attempt& a, const std::string& host) {
  return service::authorizationUrl(a, *service::Lookup(host));
}

}  // namespace corvendale::workflow::test

namespace corvendale::workflow::test {
// GoogleTest accepts only letters, digits and underscores in parameter names: "a file connection"
// becomes "a_file_connection". Names must differ in more than punctuation, as "a-b" and "a b" both
// become "a_b".
std::string testName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
}  // namespace corvendale::workflow::test
