/*
 * Checks lookup and redirectUri against the real generated table, not a fake one. The expected
 * rows are written out below as constants, so a change to one of these environments has to be made
 * here too.
 */
#include "service/environment_table.h"

#include <gtest/gtest.h>

namespace corvendale::service {
namespace {

const App test{"test.corvendale.example", "test", "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
               "https://login.corvendale.example"};
const App prod{"app.corvendale.example", "prod", "8c1d4e7f2a5b9c0d3e6f1a4b7c2d5e8f",
               "https://login.corvendale.example"};
const App prodEu{"app.eu.corvendale.example", "prod", "2e9b6c3f0a7d4e1b8c5f2a9d6e3b0c7a",
                 "https://login.eu.corvendale.example"};

// App has no equality of its own, so the fields are compared one by one; a field added to App goes
// unchecked until it is added here.
bool same(const App& a, const App& b) {
  return a.host == b.host && a.environment == b.environment && a.clientId == b.clientId &&
         a.authServer == b.authServer;
}

TEST(Lookup, findsEachRowUpToASCIICase) {
  struct {
    const char* host;
    const App& want;
  } rows[] = {
      {"test.corvendale.example", test},     {"TEST.CORVENDALE.EXAMPLE", test},
      {"Test.Corvendale.Example", test},     {"app.corvendale.example", prod},
      {"app.eu.corvendale.example", prodEu}, {"APP.EU.corvendale.EXAMPLE", prodEu},
  };
  for (const auto& r : rows) {
    auto app = lookup(r.host);
    // The next line dereferences app, so a missing row has to end the test here.
    ASSERT_TRUE(app.has_value()) << r.host;
    EXPECT_TRUE(same(*app, r.want)) << r.host << " gave " << app->host;
  }
}

TEST(Lookup, refusesAnythingButATableHost) {
  for (const char* host :
       {"", "test.corvendale.example.", "test.corvendale.example:443", " test.corvendale.example",
        "test.corvendale.example ", "https://test.corvendale.example", "corvendale.example",
        "xtest.corvendale.example", "test.corvendale.exampl", "test.corvendale.example/",
        // U+212A KELVIN SIGN and U+0130 would lower-case to ASCII letters under full folding.
        "\u212a.corvendale.example", "test.corvendale.exampl\u00e9", "app.corvendale.example\x80",
        "\u0130est.corvendale.example"}) {
    EXPECT_FALSE(lookup(host).has_value()) << host;
  }
  // The host has 23 characters, so a length of 24 takes in the NUL after it. A lookup that stopped
  // at the NUL, as C strings do, would wrongly find the row.
  EXPECT_FALSE(lookup(std::string_view("test.corvendale.example\0", 24)).has_value());
}

TEST(Lookup, productionRowsDifferButShareTheirEnvironment) {
  auto a = lookup("app.corvendale.example");
  auto b = lookup("app.eu.corvendale.example");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->environment, "prod");
  EXPECT_EQ(b->environment, "prod");
  EXPECT_NE(a->clientId, b->clientId);
  EXPECT_NE(a->authServer, b->authServer);
  // The OAuth server does not tell test from prod: these two rows share one and differ in host and
  // client id.
  EXPECT_EQ(lookup("test.corvendale.example")->authServer, a->authServer);
}

TEST(RedirectUri, callbackOfTheEnvironmentHost) {
  EXPECT_EQ(lookup("APP.corvendale.example")->redirectUri(),
            "https://app.corvendale.example/api/auth/callback/v0");
  // redirectUri only joins strings and does not check for an empty App, which gives a URL without
  // a host.
  EXPECT_EQ(App{}.redirectUri(), "https:///api/auth/callback/v0");
}

}  // namespace
}  // namespace corvendale::service
