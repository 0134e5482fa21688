#pragma once

// What the workflow tests share: a workbench with the real file system in a fresh home, stored
// states built in a few words, scripted service answers, and the checks that every run must pass
// (no secret in any answer or in config.json, records and configuration consistent).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/identifier.h"
#include "base/json.h"
#include "service/attempt.h"
#include "service/environment_table.h"
#include "state/config.h"
#include "state/owner_only.h"
#include "state/records.h"
#include "testing/workbench.h"
#include "workflow/connect.h"
#include "workflow/output.h"

namespace corvendale::workflow {
// An answer in a failure message: its JSON.
inline void PrintTo(const Output& o, std::ostream* os) {
  *os << json::encode(o);
}
}  // namespace corvendale::workflow

namespace corvendale::workflow::test {

using state::Record;
using state::Storage;

// A case of a table in a failure message: its name. (Each test file's unnamed namespace takes
// it in with a using-declaration, so that lookup by argument finds it.)
template <class T>
requires requires(const T& t) {
  t.name;
}
void PrintTo(const T& c, std::ostream* os) {
  *os << c.name;
}

inline constexpr std::int64_t t0 = 1'800'000'000;  // the clock of every test unless advanced
inline const std::string testHost = "test.corvendale.example";
inline const std::string prodHost = "app.corvendale.example";
inline const std::string euHost = "app.eu.corvendale.example";
inline const std::string projectA = "/home/dev/project-a";
inline const std::string projectB = "/home/dev/project-b";
inline const std::string projectC = "/home/dev/project-c";

// A valid Identifier derived from a label, so that tests can name ids and secrets by word.
std::string ident(std::string_view label);

// A stored configuration, built fluently.
struct Cfg {
  state::Config c;
  Cfg& defaultStorage(Storage s);
  Cfg& conn(const std::string& id, std::string environment, Storage storage);
  Cfg& map(const std::string& project, const std::string& environment, std::string id);
  Cfg& attempt(const std::string& project, const std::string& environment, std::string id,
               Storage storage, std::int64_t expires);
  Cfg& emptyProject(const std::string& project);   // {} in "projects" and "pending"
  Cfg& emptyAttempts(const std::string& project);  // {} in "pending"
  operator state::Config() const { return c; }     // NOLINT: the builder stands for its value
};

// The attempt record seeded for an attempt id (host and previous as given).
service::Attempt attemptFor(const std::string& id, std::string host = testHost,
                            std::string previous = "");
// The token seeded for a connection id.
std::string tokenFor(const std::string& id);

// The configuration entry of a pending attempt in c, if any.
std::optional<state::Pending> attemptOf(const state::Config& c, const std::string& project,
                                        const std::string& environment);

// The authorization URL of an attempt with the environment record of host.
std::string linkOf(const service::Attempt& a, const std::string& host = testHost);

// A case's name as gtest takes it: letters and digits, the rest as "_".
std::string testName(std::string name);

// Names parameterised cases by their name member.
struct ByName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& p) const {
    return testName(p.param.name);
  }
};

class WorkflowTest : public testing::Test {
 protected:
  // One run of connect with these options (-host of the test environment unless given, the
  // project P unless given; none of either with -set-default-storage). Checks that the answer
  // carries no secret (but the token of -token in its own member) and that the stored state is
  // consistent afterwards.
  workflow::Output run(workflow::Options o);

  // Stores c as config.json and a record for every attempt and connection it names; attempts
  // use overrides[id] when present, else attemptFor(id).
  void seed(const state::Config& c);
  std::map<std::string, service::Attempt> overrides;

  // config.json's bytes; nullopt when it does not exist.
  std::optional<std::string> configBytes();
  // config.json as read by the store (it must read).
  state::Config onDisk();
  std::string encoded(const state::Config& c) { return state::Store::encode(c); }

  bool hasRecord(const Record& r);
  Result<std::string> recordBytes(const Record& r);
  std::optional<service::Attempt> storedAttempt(const state::Pending& q);

  // Scripted answers of the service and the OAuth server, in the order they are asked for.
  void serveStart(const std::string& session, std::int64_t expires);
  void servePoll(const std::string& status, const std::string& code = "");
  void serveToken(const std::string& token);
  void serveAccount(const std::string& id);

  // Off for a test that leaves config.json naming a record that is gone on purpose (a record
  // deleted by hand, a save that failed after a removal).
  bool checkConsistency = true;

  // The secrets a test has let into play; none may ever show in an answer or in config.json.
  std::set<std::string> secrets;

  testkit::Workbench bench;
};

}  // namespace corvendale::workflow::test
