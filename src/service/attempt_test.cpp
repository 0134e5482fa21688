/*
 * Checks Attempt::validState with one good state and a row for each way of spoiling it. The rows
 * are built from two identifiers of a seeded generator, so each run sees the same text.
 */
#include "service/attempt.h"

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "testing/fake_random.h"

namespace corvendale::service {
namespace {

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  testkit::FakeRandom r(seed);
  return platform::randomIdentifier(r);
}
const std::string firstId = identifierFrom(7);
const std::string secondId = identifierFrom(8);

TEST(AttemptState, isTheSessionADotAndAnIdentifier) {
  ASSERT_TRUE(validId(firstId));
  ASSERT_TRUE(validId(secondId));
  std::string otherByte = firstId;
  // Picks whichever letter is not there already, so the copy surely differs and yet keeps its
  // length and alphabet.
  otherByte[10] = otherByte[10] == 'A' ? 'B' : 'A';
  std::string otherCase = firstId;
  for (char& ch : otherCase) {
    if (ch >= 'a' && ch <= 'z') {
      // Lower and upper case lie 32 apart in ASCII; one changed letter is enough to catch a
      // comparison that ignores case.
      ch = static_cast<char>(ch - 32);
      break;
    }
  }
  struct Row {
    const char* name;
    std::string session;
    std::string state;
    bool valid;
  };
  // In the "abc" row both session parts agree, so only the identifier check can refuse it.
  const Row rows[] = {
      {"session, dot, identifier", firstId, firstId + "." + secondId, true},
      {"no dot", firstId, firstId + secondId, false},
      {"empty", firstId, "", false},
      {"first part differs in a byte", firstId, otherByte + "." + secondId, false},
      {"first part differs in case", firstId, otherCase + "." + secondId, false},
      {"second part of 42", firstId, firstId + "." + secondId.substr(0, 42), false},
      {"second part of 44", firstId, firstId + "." + secondId + "A", false},
      {"second part padded", firstId, firstId + "." + secondId.substr(0, 42) + "=", false},
      {"a second dot", firstId, firstId + "." + secondId + "." + secondId, false},
      {"session no identifier", "abc", "abc." + secondId, false},
      {"empty session", "", "." + secondId, false},
  };
  for (const auto& r : rows) {
    Attempt a{.session = r.session, .state = r.state};
    EXPECT_EQ(a.validState(), r.valid) << r.name;
  }
}

}  // namespace
}  // namespace corvendale::service
