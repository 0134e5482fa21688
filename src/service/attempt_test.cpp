#include "service/attempt.h"

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "testing/fake_random.h"

namespace corvendale::service {
namespace {

const App testApp{"test.corvendale.example", "test", "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
                  "https://login.corvendale.example"};

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  corvendale::testing::fake_random r(seed);
  return identifier::random(r);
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

TEST(attemptLink, isTheAuthorizationUrlWithItsMembersSortedAndEscaped) {
  attempt a{.Host = "ignored.example",
            .Session = "ignored",
            .State = S + "." + X,
            .Verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
            .Proof = "ignored",
            .Previous = "ignored"};
  const std::string want =
      "https://login.corvendale.example/authorize?client_id=5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
      "&force_confirm=yes"
      "&redirect_uri=https%3A%2F%2Ftest.corvendale.example%2Fapi%2Fauth%2Fcallback%2Fv0"
      "&response_type=code&scope=login%3Aemail&state=" +
      S + "." + X;
  EXPECT_EQ(a.link(testApp), want);
  attempt other = a;
  other.Host = other.Session = other.Proof = other.Previous = "changed";
  EXPECT_EQ(other.link(testApp), want);
}

}  // namespace
}  // namespace corvendale::service
