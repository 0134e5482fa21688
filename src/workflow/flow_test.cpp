// The whole life of a connection, run by run, through the command's entry below main.

#include <vector>

#include "front/run.h"
#include "workflow/test_fixture.h"

namespace corvendale::workflow::test {
namespace {

const std::string account = "acct-1";

// Runs through the command's entry, checking what every printed line must be.
class Runs : public WorkflowTest {
 protected:
  // One run with these arguments: the line printed, the answer it holds, and the exit status.
  struct printed {
    workflow::output answer;
    // Stays -1 when the run did not print exactly one line, so a comparison with a real exit
    // status fails too.
    int exit = -1;
    std::string line;
  };
  // Hands the arguments to the command's entry with the bench's client, state directory and
  // system, and collects what it prints. One call is one run: what a later call knows of an
  // earlier one comes from the state kept on the bench.
  printed cli(std::vector<std::string> args) {
    std::vector<std::string> lines;
    const int exit = front::run(
        args,
        [&](std::string_view l) {
          lines.emplace_back(l);
          return true;
        },
        bench.client, bench.stateDir, bench.sys);
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not stop the function, so without this return an empty list would be indexed
    // below.
    if (lines.size() != 1) return {};
    EXPECT_TRUE(lines[0].ends_with("}\n"));
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
    // The set grows as a test opens attempts, so a run is checked against the verifiers and proofs
    // known by then.
    for (const auto& s : secrets) EXPECT_EQ(lines[0].find(s), std::string::npos);
    workflow::output o;
    EXPECT_TRUE(json::decode(lines[0], o)) << lines[0];
    // Checked on the raw line, because decoding would turn an escaped ampersand back into a plain
    // one and hide the difference.
    if (!o.URL.empty()) {
      EXPECT_NE(lines[0].find("&code_challenge="), std::string::npos);  // "&" as it is
    }
    return {o, exit, lines[0]};
  }
};

// The parameter is the word given to -storage, so the same life is run against each storage.
class Flow : public Runs, public ::testing::WithParamInterface<std::string> {
 protected:
  std::vector<std::string> in(const std::string& project, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-host", testHost, "-project", project};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Queues the three answers that an approved -resume uses up: the poll with its code, the
  // exchange for a token, then the account check.
  void serveSignIn(const std::string& code, const std::string& token) {
    servePoll("ready", code);
    serveToken(token);
    serveAccount(account);
  }
  const state::pending attemptOn(const std::string& project) {
    // A function that returns a value cannot use ASSERT_TRUE, so a missing attempt is reported
    // here and an empty one is returned in its place.
    auto q = attemptOf(onDisk(), project, "test");
    EXPECT_TRUE(q);
    return q.value_or(state::pending{});
  }
};

TEST_P(Flow, SignInShareReplaceAndDisconnect) {
  const std::string storage = GetParam();
  const std::string S1 = ident("S1"), S2 = ident("S2");
  const workflow::output unconfigured{.Status = "unconfigured", .Environment = "test"};

  EXPECT_EQ(cli(in(P)).answer, unconfigured);

  // Run A: a new attempt, answered with the URL.
  serveStart(S1, T0 + 600);
  auto a = cli(in(P, {"-storage", storage}));
  const state::pending first = attemptOn(P);
  const auto opened = storedAttempt(first);
  ASSERT_TRUE(opened);
  // From here on, cli fails if a printed line contains either value.
  secrets.insert({opened->Verifier, opened->Proof});
  const std::string url = linkOf(*opened);
  const workflow::output waiting{.Status = "pending",
                                 .Environment = "test",
                                 .Storage = storage,
                                 .URL = url,
                                 .Expires = T0 + 600,
                                 .Retry = 3};
  EXPECT_EQ(a.answer, waiting);
  EXPECT_EQ(a.exit, 0);

  // The report shows the attempt without its URL.
  workflow::output reported = waiting;
  // Only the URL goes: the expiry and the retry delay are still reported.
  reported.URL.clear();
  EXPECT_EQ(cli(in(P)).answer, reported);

  // Run B: the user has not approved yet.
  bench.time.advance(std::chrono::seconds(3));
  // The clock moved by the 3 seconds that the last answer asked for, still far from the expiry at
  // T0 + 600.
  servePoll("pending");
  // Unlike the report, -resume gives the URL again, with the expiry unchanged.
  EXPECT_EQ(cli(in(P, {"-resume"})).answer, waiting);

  // Run C: approved.
  bench.time.advance(std::chrono::seconds(3));
  serveSignIn("code-1", "token-1");
  auto c = cli(in(P, {"-resume"}));
  // The id is not known beforehand, so it is taken from the answer and used in the expectations
  // that follow.
  const std::string C = c.answer.Connection;
  EXPECT_TRUE(validID(C));
  EXPECT_EQ(
      c.answer,
      (workflow::output{
          .Status = "connected", .Environment = "test", .Connection = C, .Storage = storage}));
  EXPECT_EQ(c.exit, 0);
  // Comparing bytes covers the whole file. The project's attempts map is expected although it is
  // empty, because decide() ensures it before anything is saved.
  EXPECT_EQ(configBytes(),
            encoded(cfg().conn(C, "test", storage).map(P, "test", C).emptyAttempts(P)));
  // A finished sign-in leaves no attempt record, and the connection's record holds the access
  // token alone.
  EXPECT_FALSE(hasRecord(storage, "attempts", first.ID));
  EXPECT_EQ(recordBytes(storage, "connections", C).value_or(""), R"({"access_token":"token-1"})");
  const workflow::output configuredC{
      .Status = "configured", .Environment = "test", .Connection = C, .Storage = storage};
  EXPECT_EQ(cli(in(P)).answer, configuredC);
  EXPECT_EQ(cli(in(P, {"-resume"})).answer,
            (workflow::output{.Status = "no_attempt", .Environment = "test"}));

  // A second project shares the connection.
  EXPECT_EQ(cli(in(Q)).answer, unconfigured);
  // Sharing a stored connection takes one account check and no new sign-in, so a single answer is
  // queued.
  serveAccount(account);
  EXPECT_EQ(
      cli(in(Q, {"-use", C})).answer,
      (workflow::output{
          .Status = "connected", .Environment = "test", .Connection = C, .Storage = storage}));
  EXPECT_EQ(cli(in(Q)).answer, configuredC);

  // Replacing needs -replace, and then a new sign-in.
  auto refused = cli(in(P, {"-storage", storage}));
  // No storage is named, since the refusal comes from the existing connection; a live attempt in
  // the way would add its own storage.
  EXPECT_EQ(refused.answer,
            (workflow::output{.Status = "confirmation_required", .Environment = "test"}));
  EXPECT_EQ(refused.exit, 1);
  serveStart(S2, T0 + 400);
  auto again = cli(in(P, {"-storage", storage, "-replace"}));
  const state::pending second = attemptOn(P);
  const auto reopened = storedAttempt(second);
  ASSERT_TRUE(reopened);
  secrets.insert({reopened->Verifier, reopened->Proof});
  // The attempt remembers the connection it is to replace.
  EXPECT_EQ(reopened->Previous, C);
  EXPECT_EQ(again.answer.URL, linkOf(*reopened));
  // Until the new sign-in is done the project stays configured with the old connection, and the
  // open attempt shows only through its expiry, T0 + 400.
  workflow::output configuredWithAttempt = configuredC;
  configuredWithAttempt.Expires = second.Expires;
  EXPECT_EQ(cli(in(P)).answer, configuredWithAttempt);
  serveSignIn("code-2", "token-2");
  const std::string C2 = cli(in(P, {"-resume"})).answer.Connection;
  ASSERT_TRUE(validID(C2));
  EXPECT_NE(C2, C);
  // Replacing moves P's mapping alone: the old connection keeps its entry, and Q still uses it.
  EXPECT_EQ(configBytes(), encoded(cfg()
                                       .conn(C, "test", storage)
                                       .conn(C2, "test", storage)
                                       .map(P, "test", C2)
                                       .map(Q, "test", C)
                                       .emptyAttempts(P)
                                       .emptyAttempts(Q)));
  EXPECT_EQ(cli(in(P)).answer.Connection, C2);
  EXPECT_EQ(cli(in(Q)).answer.Connection, C);

  // Disconnecting changes only the project's mapping.
  EXPECT_EQ(cli(in(P, {"-disconnect"})).answer,
            (workflow::output{.Status = "disconnected", .Environment = "test"}));
  // P falls back to unconfigured while both connections keep their entries and tokens, even C2,
  // which no project uses any more.
  EXPECT_EQ(cli(in(P)).answer, unconfigured);
  EXPECT_EQ(cli(in(Q)).answer, configuredC);
  EXPECT_EQ(recordBytes(storage, "connections", C).value_or(""), R"({"access_token":"token-1"})");
  EXPECT_EQ(recordBytes(storage, "connections", C2).value_or(""), R"({"access_token":"token-2"})");
  EXPECT_EQ(onDisk().Connections.size(), 2u);

  // Every request was one the protocol calls for: 2 starts, 3 polls, 2 exchanges, 3 checks.
  EXPECT_EQ(bench.https.requests.size(), 10u);
  EXPECT_EQ(bench.https.unanswered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Storages, Flow, ::testing::Values("file", "keyring"));

TEST_F(Runs, DefaultStorageIsSetAloneAndThenUsed) {
  // Keeps the raw line rather than the decoded answer, so the order of the fields and the absence
  // of empty ones are compared too.
  auto printedLine = [&](std::vector<std::string> args) {
    auto p = cli(std::move(args));
    return std::pair{p.line, p.exit};
  };
  EXPECT_EQ(printedLine({"-set-default-storage", "keyring"}),
            std::pair(std::string(R"({"status":"default_storage_set","default_storage":"keyring"})"
                                  "\n"),
                      0));
  EXPECT_EQ(configBytes(), encoded(cfg().defaultStorage("keyring")));
  EXPECT_EQ(printedLine({"-host", testHost, "-project", P}),
            std::pair(std::string(R"({"status":"unconfigured","environment":"test",)"
                                  R"("default_storage":"keyring"})"
                                  "\n"),
                      0));
  serveStart(ident("S1"), T0 + 600);
  EXPECT_EQ(cli({"-host", testHost, "-project", P, "-storage", "default"}).exit, 0);
  // The attempt holds the storage that the word "default" stood for, not the word itself.
  EXPECT_EQ(attemptOf(onDisk(), P, "test").value_or(state::pending{}).Storage, "keyring");
}

}  // namespace
}  // namespace corvendale::workflow::test
