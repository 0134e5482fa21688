// The whole life of a connection, run by run, through the command's entry below main.

#include <vector>

#include "front/run.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

// Both sign-ins and the check for -use are served this same account.
const std::string account = "acct-1";

// Runs through the command's entry, checking what every printed line must be.
class Runs : public WorkflowTest {
 protected:
  // One run with these arguments: the line printed, the answer it holds, and the exit status.
  struct Printed {
    workflow::Output answer;
    // Stays -1 when cli gives up early, so a comparison with 0 or 1 fails.
    int exit = -1;
    std::string line;
  };
  // Runs the entry on the bench's state directory, so a call sees what earlier calls saved, and
  // collects the lines instead of printing them. It checks the rules common to printed lines, then
  // decodes the line into an Output for the caller to compare.
  Printed cli(std::vector<std::string> args) {
    std::vector<std::string> lines;
    const int exit = front::run(
        args,
        [&](std::string_view l) {
          lines.emplace_back(l);
          return true;
        },
        bench.client, bench.stateDir, bench.services);
    EXPECT_EQ(lines.size(), 1u);
    // What follows reads lines[0], so a run that printed no line, or more than one, stops here.
    if (lines.size() != 1) return {};
    EXPECT_TRUE(lines[0].ends_with("}\n"));
    // The first line feed is also the last byte, so no raw line break sits inside the record.
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
    // A test adds values to secrets as it learns them; whatever is there by now must be absent
    // from the line.
    for (const auto& s : secrets) EXPECT_EQ(lines[0].find(s), std::string::npos);
    workflow::Output o;
    EXPECT_TRUE(json::decode(lines[0], o)) << lines[0];
    if (!o.url.empty()) {
      EXPECT_NE(lines[0].find("&code_challenge="), std::string::npos);  // "&" as it is
    }
    return {o, exit, lines[0]};
  }
};

// The parameter is the word given to -storage, so one scenario covers both storages listed at the
// instantiation.
class Flow : public Runs, public testing::WithParamInterface<std::string> {
 protected:
  // Host and project come first and the rest is appended, so in(projectA) alone asks for a plain
  // report.
  std::vector<std::string> in(const std::string& project, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-host", testHost, "-project", project};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Provides the three answers that finish a sign-in: a poll that hands out the code, the token
  // for it, and the account. The request count at the end of the test relies on one of each.
  void serveSignIn(const std::string& code, const std::string& token) {
    servePoll("ready", code);
    serveToken(token);
    serveAccount(account);
  }
  // A function that returns a value cannot use ASSERT, so a missing attempt fails the test here
  // and the caller goes on with an empty Pending.
  const state::Pending attemptOn(const std::string& project) {
    auto q = attemptOf(onDisk(), project, "test");
    EXPECT_TRUE(q);
    return q.value_or(state::Pending{});
  }
};

// The steps share one state directory and build on each other, so their order matters: connectionC
// from the first sign-in is shared with project B, then replaced in project A only, and must
// outlive both the replacement and the disconnect.
TEST_P(Flow, signInShareReplaceAndDisconnect) {
  const std::string word = GetParam();  // -storage as given
  const Storage storage = valueNamed<Storage>(word).value();
  const std::string s1 = ident("S1"), s2 = ident("S2");
  const workflow::Output unconfigured{.status = Status::unconfigured, .environment = "test"};

  EXPECT_EQ(cli(in(projectA)).answer, unconfigured);

  // Run A: a new attempt, answered with the URL.
  serveStart(s1, t0 + 600);
  auto a = cli(in(projectA, {"-storage", word}));
  const state::Pending first = attemptOn(projectA);
  const auto opened = storedAttempt(first);
  ASSERT_TRUE(opened);
  // The verifier and proof are read back from the stored attempt; from here on cli searches the
  // printed lines for them too.
  secrets.insert({opened->verifier, opened->proof});
  // The expected URL is built from the stored attempt, so the printed link and the saved state
  // must agree.
  const std::string url = linkOf(*opened);
  const workflow::Output waiting{.status = Status::pending,
                                 .environment = "test",
                                 .storage = storage,
                                 .url = url,
                                 .expires = t0 + 600,
                                 .retry = 3};
  EXPECT_EQ(a.answer, waiting);
  EXPECT_EQ(a.exit, 0);

  // The report shows the attempt without its URL.
  workflow::Output reported = waiting;
  reported.url.clear();
  EXPECT_EQ(cli(in(projectA)).answer, reported);

  // Run B: the user has not approved yet.
  bench.time.advance(std::chrono::seconds(3));
  servePoll("pending");
  // The whole answer equals the first one: the URL is given again and the expiry is still t0 +
  // 600, so a poll does not extend the attempt.
  EXPECT_EQ(cli(in(projectA, {"-resume"})).answer, waiting);

  // Run C: approved.
  bench.time.advance(std::chrono::seconds(3));
  serveSignIn("code-1", "token-1");
  auto c = cli(in(projectA, {"-resume"}));
  // The run makes up the id, so the test takes it from the answer, checks its form and uses it in
  // the later expectations.
  const std::string connectionC = c.answer.connection;
  EXPECT_TRUE(validId(connectionC));
  EXPECT_EQ(c.answer, (workflow::Output{.status = Status::connected,
                                        .environment = "test",
                                        .connection = connectionC,
                                        .storage = storage}));
  EXPECT_EQ(c.exit, 0);
  // The whole file is compared, so a leftover attempt or an extra mapping would fail as surely as
  // a missing connection.
  EXPECT_EQ(configBytes(), encoded(Cfg()
                                       .conn(connectionC, "test", storage)
                                       .map(projectA, "test", connectionC)
                                       .emptyAttempts(projectA)));
  // A finished sign-in removes the attempt's record and leaves the token in the same storage,
  // under the new connection's id.
  EXPECT_FALSE(hasRecord(Record::attempt(storage, first.id)));
  EXPECT_EQ(recordBytes(Record::token(storage, connectionC)).value_or(""),
            R"({"access_token":"token-1"})");
  const workflow::Output configuredC{.status = Status::configured,
                                     .environment = "test",
                                     .connection = connectionC,
                                     .storage = storage};
  EXPECT_EQ(cli(in(projectA)).answer, configuredC);
  // The attempt was used up by the successful resume, so a second one finds nothing to continue.
  EXPECT_EQ(cli(in(projectA, {"-resume"})).answer,
            (workflow::Output{.status = Status::noAttempt, .environment = "test"}));

  // A second project shares the connection.
  EXPECT_EQ(cli(in(projectB)).answer, unconfigured);
  // Sharing needs only an account check: no start, poll or token is served, and the final count of
  // requests leaves no room for one.
  serveAccount(account);
  EXPECT_EQ(cli(in(projectB, {"-use", connectionC})).answer,
            (workflow::Output{.status = Status::connected,
                              .environment = "test",
                              .connection = connectionC,
                              .storage = storage}));
  EXPECT_EQ(cli(in(projectB)).answer, configuredC);

  // Replacing needs -replace, and then a new sign-in.
  auto refused = cli(in(projectA, {"-storage", word}));
  EXPECT_EQ(refused.answer,
            (workflow::Output{.status = Status::confirmationRequired, .environment = "test"}));
  EXPECT_EQ(refused.exit, 1);
  serveStart(s2, t0 + 400);
  auto again = cli(in(projectA, {"-storage", word, "-replace"}));
  const state::Pending second = attemptOn(projectA);
  const auto reopened = storedAttempt(second);
  ASSERT_TRUE(reopened);
  secrets.insert({reopened->verifier, reopened->proof});
  // The attempt remembers which connection it is to replace.
  EXPECT_EQ(reopened->previous, connectionC);
  EXPECT_EQ(again.answer.url, linkOf(*reopened));
  workflow::Output configuredWithAttempt = configuredC;
  // While the second attempt is open the report still names the old connection as configured; the
  // attempt shows only through its expiry, t0 + 400.
  configuredWithAttempt.expires = second.expires;
  EXPECT_EQ(cli(in(projectA)).answer, configuredWithAttempt);
  serveSignIn("code-2", "token-2");
  const std::string c2 = cli(in(projectA, {"-resume"})).answer.connection;
  ASSERT_TRUE(validId(c2));
  EXPECT_NE(c2, connectionC);
  // Only project A moves to the new connection. The old one stays in the file and project B still
  // maps to it.
  EXPECT_EQ(configBytes(), encoded(Cfg()
                                       .conn(connectionC, "test", storage)
                                       .conn(c2, "test", storage)
                                       .map(projectA, "test", c2)
                                       .map(projectB, "test", connectionC)
                                       .emptyAttempts(projectA)
                                       .emptyAttempts(projectB)));
  EXPECT_EQ(cli(in(projectA)).answer.connection, c2);
  EXPECT_EQ(cli(in(projectB)).answer.connection, connectionC);

  // Disconnecting changes only the project's mapping.
  EXPECT_EQ(cli(in(projectA, {"-disconnect"})).answer,
            (workflow::Output{.status = Status::disconnected, .environment = "test"}));
  EXPECT_EQ(cli(in(projectA)).answer, unconfigured);
  EXPECT_EQ(cli(in(projectB)).answer, configuredC);
  EXPECT_EQ(recordBytes(Record::token(storage, connectionC)).value_or(""),
            R"({"access_token":"token-1"})");
  // No project maps to the second connection any more, yet its token and its entry in the
  // configuration both remain.
  EXPECT_EQ(recordBytes(Record::token(storage, c2)).value_or(""), R"({"access_token":"token-2"})");
  EXPECT_EQ(onDisk().connections.size(), 2u);

  // Every request was one the protocol calls for: 2 starts, 3 polls, 2 exchanges, 3 checks.
  EXPECT_EQ(bench.https.requests.size(), 10u);
  EXPECT_EQ(bench.https.unanswered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Storages, Flow, testing::Values("file", "keyring"));

TEST_F(Runs, defaultStorageIsSetAloneAndThenUsed) {
  // Pairs the raw line with the exit status, so one comparison covers the exact bytes and the
  // code.
  auto printedLine = [&](std::vector<std::string> args) {
    auto p = cli(std::move(args));
    return std::pair{p.line, p.exit};
  };
  // Given without -host, the flag names no environment, so the record has no such member.
  EXPECT_EQ(printedLine({"-set-default-storage", "keyring"}),
            std::pair(std::string(R"({"status":"default_storage_set","default_storage":"keyring"})"
                                  "\n"),
                      0));
  EXPECT_EQ(configBytes(), encoded(Cfg().defaultStorage(Storage::keyring)));
  EXPECT_EQ(printedLine({"-host", testHost, "-project", projectA}),
            std::pair(std::string(R"({"status":"unconfigured","environment":"test",)"
                                  R"("default_storage":"keyring"})"
                                  "\n"),
                      0));
  serveStart(ident("S1"), t0 + 600);
  // The attempt must hold the storage that the word default stood for, here keyring, and not the
  // word itself.
  EXPECT_EQ(cli({"-host", testHost, "-project", projectA, "-storage", "default"}).exit, 0);
  EXPECT_EQ(attemptOf(onDisk(), projectA, "test").value_or(state::Pending{}).storage,
            Storage::keyring);
}

}  // namespace
}  // namespace corvendale::workflow::test
