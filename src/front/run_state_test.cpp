/*
 * Drives run from argument list to printed line on a workbench with a real state directory. Each
 * test collects what the sink receives and compares it byte for byte, together with the exit
 * status. State left by one run is read by the next, so the order of runs within a test matters.
 * Two tests put a FakeTrace in the services to check what the trace says beyond the record and
 * what it must leave out.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/run.h"
#include "state/config.h"
#include "state/owner_only.h"
#include "state/records.h"
#include "testing/fake_trace.h"
#include "testing/workbench.h"

namespace corvendale::front {
namespace {

const std::string invalid = "{\"status\":\"invalid_arguments\"}\n";

// Successive runs on one real state directory print exactly these lines and exit statuses.
TEST(Run, linesOfRunsOnARealStateDirectory) {
  // One workbench serves the whole list, so the default storage set by the first step shows up in
  // the report of the second.
  testkit::Workbench w;
  struct Step {
    const char* name;
    std::vector<std::string> args;
    std::string line;
    int status;
  };
  // The two prod hosts differ but lead to the same environment, and a host in capitals is still
  // found. Three exit statuses occur: 0 for a normal outcome, 1 for no_attempt, and 2 for a
  // command line that is refused.
  const Step steps[] = {
      {"default storage",
       {"-set-default-storage", "keyring"},
       "{\"status\":\"default_storage_set\",\"default_storage\":\"keyring\"}\n",
       0},
      {"status report, host in capitals",
       {"-host", "TEST.corvendale.example", "-project", " p "},
       "{\"status\":\"unconfigured\",\"environment\":\"test\",\"default_storage\":\"keyring\"}\n",
       0},
      {"resume without an attempt",
       {"--host=app.eu.corvendale.example", "-project", " p ", "-resume"},
       "{\"status\":\"no_attempt\",\"environment\":\"prod\"}\n",
       1},
      {"disconnect of a project without a connection",
       {"-host", "app.corvendale.example", "-project", " p ", "-disconnect"},
       "{\"status\":\"disconnected\",\"environment\":\"prod\"}\n",
       0},
      {"invalid beside valid runs", {"-host", "app.corvendale.example", "-replace"}, invalid, 2},
  };
  for (const auto& s : steps) {
    std::vector<std::string> written;
    Sink out = [&](std::string_view text) {
      written.emplace_back(text);
      return true;
    };
    EXPECT_EQ(run(s.args, out, w.client, w.stateDir, w.services), s.status) << s.name;
    // A vector with one element also proves that the run printed exactly one line.
    EXPECT_EQ(written, std::vector<std::string>{s.line}) << s.name;
  }
  // Setting the default, reporting, resuming without an attempt and disconnecting are all answered
  // from local state alone.
  EXPECT_TRUE(w.https.requests.empty());
}

// -token prints the report with the connection's token last; the trace writes that record
// without the token.
TEST(Run, tokenIsPrintedLastAndNeverTraced) {
  testkit::Workbench w;
  testkit::FakeTrace trace;
  // The same parts as the workbench's own services, with only the trace exchanged, so the state
  // saved through w.services below is what the run reads.
  platform::Services services{w.files, w.keyring, w.https, w.time, w.rng, w.env, trace};
  const std::string id = "q8vP0m2cW4yZ7nR1tB6xK3jL9hF5sD0aE2gU4iO7kM8";
  const std::string token = "tok.en-that-is-secret";
  state::Config c;
  c.connections.set(id, {.environment = "test", .storage = state::Storage::keyring});
  c.projects.set("p", "test", id);
  // The connection is written straight to disk and keyring in place of a sign-in. The directory
  // comes first and must be closed to others, since a run answers storage_error on one that is
  // open.
  ASSERT_TRUE(state::ensureOwnerOnlyDirectory(w.files, w.stateDir));
  ASSERT_TRUE(state::Store(w.services, w.stateDir).save(c));
  ASSERT_TRUE(state::Record::token(state::Storage::keyring, id)
                  .put(w.services, w.stateDir, state::TokenRecord{.access = token}));
  std::vector<std::string> written;
  Sink out = [&](std::string_view text) {
    written.emplace_back(text);
    return true;
  };
  const std::vector<std::string> args{"-host", "test.corvendale.example", "-project", "p",
                                      "-token"};
  EXPECT_EQ(run(args, out, w.client, w.stateDir, services), 0);
  // Left without its closing brace, because the printed line goes on with the token while the
  // traced one ends here.
  const std::string record = R"({"status":"configured","environment":"test","connection":")" + id +
                             R"(","storage":"keyring")";
  EXPECT_EQ(written, std::vector<std::string>{record + R"(,"access_token":")" + token + "\"}\n"});
  // The record is the last thing a run traces; the words after the brace tell a reader that a
  // token was printed without showing it.
  EXPECT_EQ(trace.lines.back(),
            "record: " + record + "} and the connection's token, which is not traced");
  // The search covers the whole trace, including the line that repeats the arguments, and not just
  // the record.
  EXPECT_EQ(trace.text().find(token), std::string::npos) << trace.text();
  EXPECT_EQ(trace.text().find("access_token"), std::string::npos) << trace.text();
}

TEST(Run, busyNamesTheEnvironmentAndItsDelay) {
  testkit::Workbench w;
  std::vector<std::string> written;
  Sink out = [&](std::string_view text) {
    written.emplace_back(text);
    return true;
  };
  // This run prints a line of its own, which is why written is cleared before the run under test.
  ASSERT_EQ(run({{"-set-default-storage", "file"}}, out, w.client, w.stateDir, w.services), 0);
  // Another run holds the lock through its own handle of config.lock.
  auto holder = w.realFiles->create(w.state("config.lock"), platform::Exclusive::no);
  ASSERT_TRUE(holder.has_value());
  // The holder lives to the end of the test, so the lock is still taken when the run below asks
  // for it.
  ASSERT_TRUE((*holder)->lock().has_value());
  written.clear();
  std::vector<std::string> args{"-host", "app.corvendale.example", "-project", "p"};
  EXPECT_EQ(run(args, out, w.client, w.stateDir, w.services), 1);
  // The environment comes from looking up the host, so it can be named although the run never got
  // the lock.
  EXPECT_EQ(written, std::vector<std::string>{
                         "{\"status\":\"busy\",\"environment\":\"prod\",\"retry_after\":3}\n"});
}

// With a trace the same runs print the same lines; the trace keeps what the records drop: why the
// lock was refused, and the Error chain that became a failure record.
TEST(Run, aTraceKeepsWhatTheRecordDropsAndChangesNoLine) {
  // Two workbenches get the same treatment step by step, one with a trace and one without, so a
  // difference in their lines can only come from tracing.
  testkit::Workbench plain;
  testkit::Workbench traced;
  testkit::FakeTrace trace;
  platform::Services tracedServices{traced.files, traced.keyring, traced.https, traced.time,
                                    traced.rng,   traced.env,     trace};
  // The client keeps its own trace, so passing one in the services alone would leave it out.
  service::Client tracedClient{traced.https, traced.time, traced.rng, trace};
  auto lines = [](testkit::Workbench& w, platform::Services& services, service::Client& c,
                  std::vector<std::string> args) {
    std::vector<std::string> written;
    Sink out = [&](std::string_view text) {
      written.emplace_back(text);
      return true;
    };
    int status = run(args, out, c, w.stateDir, services);
    // Appending the exit status lets one comparison cover both; the busy run gives its line
    // followed by "1".
    written.push_back(std::to_string(status));
    return written;
  };
  const std::vector<std::string> report{"-host", "test.corvendale.example", "-project", "p"};
  // Both setups use the plain services, so the fake trace is still empty when the first compared
  // run begins.
  for (auto* w : {&plain, &traced}) {
    ASSERT_EQ(run(
                  {{"-set-default-storage", "file"}}, [](std::string_view) { return true; },
                  w->client, w->stateDir, w->services),
              0);
  }

  // Busy: the lock is held by another handle.
  {
    // The block ends the life of both handles, so that the runs after it do not answer busy again.
    auto a = plain.realFiles->create(plain.state("config.lock"), platform::Exclusive::no);
    auto b = traced.realFiles->create(traced.state("config.lock"), platform::Exclusive::no);
    ASSERT_TRUE(a && b && (*a)->lock() && (*b)->lock());
    EXPECT_EQ(lines(traced, tracedServices, tracedClient, report),
              lines(plain, plain.services, plain.client, report));
  }
  EXPECT_NE(trace.text().find("lock: refused, answering busy: lock "), std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find(R"(record: {"status":"busy","environment":"test","retry_after":3})"),
            std::string::npos);

  // A state directory that grants others access: the Error names the path and the refusal.
  trace.lines.clear();
  // Both directories are opened to others, so the two runs fail alike and their lines stay
  // comparable.
  for (auto* w : {&plain, &traced}) ASSERT_EQ(::chmod(w->stateDir.c_str(), 0755), 0);
  // These arguments would open a new attempt, but the check of the directory ends the run first.
  const std::vector<std::string> start{
      "-host", "test.corvendale.example", "-project", "p", "-storage", "file"};
  EXPECT_EQ(lines(traced, tracedServices, tracedClient, start),
            lines(plain, plain.services, plain.client, start));
  // The record says only storage_error; the path and mode survive in the trace because the
  // record's cause is written there line by line, each behind "error: ".
  EXPECT_NE(trace.text().find("error: mode 0755 of " + traced.stateDir), std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find(" is open to others: it must be 0700"), std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find(R"(record: {"status":"storage_error","environment":"test"})"),
            std::string::npos)
      << trace.text();
}

}  // namespace
}  // namespace corvendale::front
