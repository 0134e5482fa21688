#include "service/attempt.h"

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "testing/fake_random.h"

namespace corvendale::service {
namespace {

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  corvendale::testing::fake_random r(seed);
  return platform::randomIdentifier(r);
}
const std::string S = identifierFrom(7);
const std::string X = identifierFrom(8);

TEST(hash, isTheUnpaddedBase64urlOfTheSha256) {
  EXPECT_EQ(hash(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // The S256 example of RFC 7636, appendix B.
  EXPECT_EQ(hash("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(attemptState, isTheSessionADotAndAnIdentifier) {
  ASSERT_TRUE(validID(S));
  ASSERT_TRUE(validID(X));
  std::string otherByte = S;
  otherByte[10] = otherByte[10] == 'A' ? 'B' : 'A';
  std::string otherCase = S;
  for (char& ch : otherCase) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 32);
      break;
    }
  }
  struct row {
    const char* name;
    std::string session;
    std::string state;
    bool valid;
  };
  const row rows[] = {
      {"session, dot, identifier", S, S + "." + X, true},
      {"no dot", S, S + X, false},
      {"empty", S, "", false},
      {"first part differs in a byte", S, otherByte + "." + X, false},
      {"first part differs in case", S, otherCase + "." + X, false},
      {"second part of 42", S, S + "." + X.substr(0, 42), false},
      {"second part of 44", S, S + "." + X + "A", false},
      {"second part padded", S, S + "." + X.substr(0, 42) + "=", false},
      {"a second dot", S, S + "." + X + "." + X, false},
      {"session no identifier", "abc", "abc." + X, false},
      {"empty session", "", "." + X, false},
  };
  for (const auto& r : rows) {
    attempt a{.Session = r.session, .State = r.state};
    EXPECT_EQ(a.validState(), r.valid) << r.name;
  }
}

}  // namespace
}  // namespace corvendale::service
