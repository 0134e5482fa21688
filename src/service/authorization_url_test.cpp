#include "service/authorization_url.h"

#include <gtest/gtest.h>

#include "testing/fake_random.h"

namespace corvendale::service {
namespace {

const App testApp{"test.corvendale.example", "test", "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
                  "https://login.corvendale.example"};

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  corvendale::testing::fake_random r(seed);
  return platform::randomIdentifier(r);
}
const std::string S = identifierFrom(7);
const std::string X = identifierFrom(8);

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
  EXPECT_EQ(authorizationUrl(a, testApp), want);
  attempt other = a;
  other.Host = other.Session = other.Proof = other.Previous = "changed";
  EXPECT_EQ(authorizationUrl(other, testApp), want);
}

}  // namespace
}  // namespace corvendale::service
