/*
 * Compares the link for a fixed attempt and app with its full expected text, so a change in any
 * member, its place or its escaping shows. The same attempt with its unused fields altered must
 * then give the same link.
 */
#include "service/authorization_url.h"

#include <gtest/gtest.h>

#include "testing/fake_random.h"

namespace corvendale::service {
namespace {

const App testApp{"test.corvendale.example", "test", "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
                  "https://login.corvendale.example"};

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  testkit::FakeRandom r(seed);
  return platform::randomIdentifier(r);
}
const std::string firstId = identifierFrom(7);
const std::string secondId = identifierFrom(8);

TEST(AttemptLink, isTheAuthorizationUrlWithItsMembersSortedAndEscaped) {
  Attempt a{.host = "ignored.example",
            .session = "ignored",
            .state = firstId + "." + secondId,
            .verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
            .proof = "ignored",
            .previous = "ignored"};
  // The challenge is the S256 hash of the verifier above, the example pair of RFC 7636, so the
  // hash is held to an outside value.
  const std::string want =
      "https://login.corvendale.example/authorize?client_id=5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
      "&force_confirm=yes"
      "&redirect_uri=https%3A%2F%2Ftest.corvendale.example%2Fapi%2Fauth%2Fcallback%2Fv0"
      "&response_type=code&scope=login%3Aemail&state=" +
      firstId + "." + secondId;
  EXPECT_EQ(authorizationUrl(a, testApp).value(), want);
  Attempt other = a;
  // Only state and verifier keep their values, the two fields of the attempt that the link may
  // depend on.
  other.host = other.session = other.proof = other.previous = "changed";
  EXPECT_EQ(authorizationUrl(other, testApp).value(), want);
}

}  // namespace
}  // namespace corvendale::service
