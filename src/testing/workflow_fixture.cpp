/*
 * Prepares stored states and scripted service replies for workflow tests, runs the connect
 * workflow on them and checks each result. Ids and secrets are computed from labels, so a test can
 * work out the same values again instead of carrying them around. Seeding and scripting note the
 * secrets they introduce in one shared set, and each run then searches its answer and the saved
 * configuration for them. A test therefore seeds and scripts first, runs next, and inspects the
 * disk or the keyring last.
 */
#include "testing/workflow_fixture.h"

#include <array>
#include <cctype>

#include "base/json.h"
#include "service/authorization_url.h"

namespace corvendale::workflow::test {

// Equal labels give equal results in every run and on every platform, because nothing random goes
// in.
std::string ident(std::string_view label) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the whole label, then a splitmix stream
  // The cast keeps a char above 127 from being sign-extended, which would make the hash depend on
  // whether char is signed.
  for (char c : label) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::array<std::byte, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    // The label's hash is the generator's state. Four rounds, at offsets 0, 8, 16 and 24, each
    // advance it and mix out eight bytes.
    std::uint64_t z = (h += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Shifting takes the lowest byte first whatever the byte order of the machine.
    for (std::size_t b = 0; b < 8; ++b)
      bytes[i + b] = std::byte(static_cast<unsigned char>(z >> (8 * b)));
  }
  return base64url(bytes);
}

Cfg& Cfg::defaultStorage(Storage s) {
  c.defaultStorage = s;
  return *this;
}
Cfg& Cfg::conn(const std::string& id, std::string environment, Storage storage) {
  c.connections.set(id, {.environment = std::move(environment), .storage = storage});
  return *this;
}
Cfg& Cfg::map(const std::string& project, const std::string& environment, std::string id) {
  c.projects.set(project, environment, id);
  return *this;
}
Cfg& Cfg::attempt(const std::string& project, const std::string& environment, std::string id,
                  Storage storage, std::int64_t expires) {
  c.pending.set(project, environment,
                {.id = std::move(id), .storage = storage, .expires = expires});
  return *this;
}
Cfg& Cfg::emptyAttempts(const std::string& project) {
  c.pending.ensure(project);
  return *this;
}
// Unlike emptyAttempts, this adds the project to both maps, still without any environment under
// it.
Cfg& Cfg::emptyProject(const std::string& project) {
  c.projects.ensure(project);
  c.pending.ensure(project);
  return *this;
}

service::Attempt attemptFor(const std::string& id, std::string host, std::string previous) {
  // The state begins with the session, so both must come from the same value. Its second half is
  // derived from the attempt id here, but from the session in serveStart, so a seeded attempt and
  // a served one differ in it.
  const std::string session = ident(id + "/session");
  return {.host = std::move(host),
          .session = session,
          .state = session + "." + ident(id + "/state"),
          .verifier = ident(id + "/verifier"),
          .proof = ident(id + "/proof"),
          .previous = std::move(previous)};
}

std::string tokenFor(const std::string& id) {
  // Ids that share their first 12 characters get the same token; a shorter id is used whole.
  return "token-" + id.substr(0, 12);
}

std::optional<state::Pending> attemptOf(const state::Config& c, const std::string& project,
                                        const std::string& environment) {
  return c.pending.find(project, environment);
}

namespace {
template <class Visit>
void eachAttempt(const state::Config& c, Visit&& visit) {
  c.pending.forEach([&](std::string_view, std::string_view, const state::Pending& q) { visit(q); });
}
}  // namespace

workflow::Output WorkflowTest::run(workflow::Options o) {
  // Setting the default storage is a run without host or project, so the defaults must not be
  // filled in for it.
  if (o.setDefaultStorage.empty()) {
    if (o.host.empty()) o.host = testHost;
    if (o.project.empty()) o.project = projectA;
  }
  // An unknown host gives an empty App instead of ending the test here, so that connect itself
  // meets the case.
  const Invocation inv{.app = service::lookup(o.host).value_or(service::App{}), .opts = o};
  workflow::Output answer = connect(bench.stateDir, bench.client, inv, bench.services);

  // The token that -token hands over is the one secret an answer may carry, in its own member.
  workflow::Output printed = answer;
  // Only the copy loses the token. The caller gets the full answer, and a token that turns up in
  // another member is still found.
  printed.accessToken.clear();
  const std::string line = json::encode(printed);
  // A configuration that cannot be read becomes an empty string, in which no secret is found.
  const std::string config = configBytes().value_or("");

  for (const auto& s : secrets) {
    EXPECT_EQ(line.find(s), std::string::npos) << "a secret in the answer " << line;
    EXPECT_EQ(config.find(s), std::string::npos) << "a secret in config.json";
  }
  // Whatever happened, a saved configuration names only records that exist.
  auto bytes = configBytes();
  if (checkConsistency && bytes) {
    state::Config c;
    // A configuration that does not decode is passed over, so a test may store a damaged one and
    // still use run.
    if (json::decode(*bytes, c)) {
      eachAttempt(c, [&](const state::Pending& q) {
        EXPECT_TRUE(hasRecord(q.record())) << "config.json names a missing attempt";
      });
      for (const auto& [id, conn] : c.connections) {
        EXPECT_TRUE(hasRecord(Record::token(conn.storage, id)))
            << "config.json names a missing token";
      }
    }
  }
  return answer;
}

void WorkflowTest::seed(const state::Config& c) {
  // The directory comes first because the file records go into it. The configuration is saved
  // last, when the records it names are in place.
  ASSERT_TRUE(state::ensureOwnerOnlyDirectory(bench.files, bench.stateDir));
  eachAttempt(c, [&](const state::Pending& q) {
    auto it = overrides.find(q.id);
    // An override replaces the whole attempt, and its own verifier and proof are the ones watched
    // for afterwards.
    const service::Attempt a = it != overrides.end() ? it->second : attemptFor(q.id);
    secrets.insert(a.verifier);
    secrets.insert(a.proof);
    ASSERT_TRUE(q.record().put(bench.services, bench.stateDir, a));
  });
  for (const auto& [id, conn] : c.connections) {
    secrets.insert(tokenFor(id));
    ASSERT_TRUE(
        Record::token(conn.storage, id)
            .put(bench.services, bench.stateDir, state::TokenRecord{.access = tokenFor(id)}));
  }
  state::Store s(bench.services, bench.stateDir);
  ASSERT_TRUE(s.save(c));
}

std::optional<std::string> WorkflowTest::configBytes() {
  // This reads through the real file system, so faults injected into the services do not affect
  // it. Any failed read gives nullopt, not just a missing file.
  auto bytes = bench.realFiles->readSecure(bench.state("config.json"), state::configLimit);
  if (!bytes) return std::nullopt;
  return *bytes;
}

state::Config WorkflowTest::onDisk() {
  state::Store s(bench.services, bench.stateDir);
  auto c = s.read();
  // The check does not end the test: after a failure an empty configuration is returned and the
  // test goes on. The error is asked for only when the read failed.
  EXPECT_TRUE(c) << c.error().text();
  return c.value_or(state::Config{});
}

Result<std::string> WorkflowTest::recordBytes(const Record& r) {
  // Through the real services, so that an injected fault of the test does not hide the record.
  platform::Services direct{.files = *bench.realFiles,
                            .keyring = bench.keyring,
                            .https = bench.https,
                            .time = bench.time,
                            .rng = bench.rng,
                            .env = bench.env};
  return r.get(direct, bench.stateDir);
}

bool WorkflowTest::hasRecord(const Record& r) {
  switch (r.storage) {
    case Storage::keyring:
      // The keyring is looked up directly in its entries, without a call through the services. A
      // file record counts as present only when it can actually be read.
      return bench.keyring.entries.contains(r.target());
    case Storage::file:
      return recordBytes(r).has_value();
  }
  return false;
}

std::optional<service::Attempt> WorkflowTest::storedAttempt(const state::Pending& q) {
  auto bytes = recordBytes(q.record());
  if (!bytes) return std::nullopt;
  service::Attempt a;
  if (!json::decode(*bytes, a)) return std::nullopt;
  return a;
}

// The strings go into the JSON unescaped, so they must hold no quotes or backslashes. For the
// session s1 and expiry 1800000600, the state is s1, a dot and ident("s1/state"), and expires_at
// is the bare number 1800000600.
void WorkflowTest::serveStart(const std::string& session, std::int64_t expires) {
  bench.https.reply(200, R"({"data":{"session_id":")" + session + R"(","state":")" + session + "." +
                             ident(session + "/state") + R"(","expires_at":)" +
                             std::to_string(expires) + R"(,"interval":5}})");
}

void WorkflowTest::servePoll(const std::string& status, const std::string& code) {
  // An empty code must stay out of the set: a search for an empty string succeeds in any text, so
  // every later run would report a leak.
  if (!code.empty()) secrets.insert(code);
  bench.https.reply(200, R"({"data":{"status":")" + status + R"(","code":")" + code + R"("}})");
}

void WorkflowTest::serveToken(const std::string& token) {
  // From here on the token may appear in an answer's accessToken member and nowhere else.
  secrets.insert(token);
  bench.https.reply(200, R"({"access_token":")" + token + R"(","token_type":"Bearer"})");
}

void WorkflowTest::serveAccount(const std::string& id) {
  bench.https.reply(200, R"({"data":{"qoId":")" + id + R"("}})");
}

std::string linkOf(const service::Attempt& a, const std::string& host) {
  // The host must be one that lookup knows, since its result is dereferenced directly.
  return service::authorizationUrl(a, *service::lookup(host)).value();
}

}  // namespace corvendale::workflow::test

namespace corvendale::workflow::test {
std::string testName(std::string name) {
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values. Both a-b and a b become
    // a_b, and gtest rejects duplicate names within a suite, so names must differ in more than
    // punctuation.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
}  // namespace corvendale::workflow::test
