#include "service/environment_table.h"

#include <gtest/gtest.h>

namespace corvendale::service {
namespace {

const App test{"test.corvendale.example", "test", "5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14",
               "https://login.corvendale.example"};
const App prod{"app.corvendale.example", "prod", "8c1d4e7f2a5b9c0d3e6f1a4b7c2d5e8f",
               "https://login.corvendale.example"};
const App prodEU{"app.eu.corvendale.example", "prod", "2e9b6c3f0a7d4e1b8c5f2a9d6e3b0c7a",
                 "https://login.eu.corvendale.example"};

bool same(const App& a, const App& b) {
  return a.Host == b.Host && a.Environment == b.Environment && a.ClientID == b.ClientID &&
         a.AuthServer == b.AuthServer;
}

TEST(Lookup, FindsEachRowUpToASCIICase) {
  struct {
    const char* host;
    const App& want;
  } rows[] = {
      {"test.corvendale.example", test},     {"TEST.CORVENDALE.EXAMPLE", test},
      {"Test.Corvendale.Example", test},     {"app.corvendale.example", prod},
      {"app.eu.corvendale.example", prodEU}, {"APP.EU.corvendale.EXAMPLE", prodEU},
  };
  for (const auto& r : rows) {
    auto app = Lookup(r.host);
    ASSERT_TRUE(app.has_value()) << r.host;
    EXPECT_TRUE(same(*app, r.want)) << r.host << " gave " << app->Host;
  }
}

TEST(Lookup, RefusesAnythingButATableHost) {
  for (const char* host :
       {"", "test.corvendale.example.", "test.corvendale.example:443", " test.corvendale.example",
        "test.corvendale.example ", "https://test.corvendale.example", "corvendale.example",
        "xtest.corvendale.example", "test.corvendale.exampl", "test.corvendale.example/",
        // U+212A KELVIN SIGN and U+0130 would lower-case to ASCII letters under full folding.
        "\u212a.corvendale.example", "test.corvendale.exampl\u00e9", "app.corvendale.example\x80",
        "\u0130est.corvendale.example"}) {
    EXPECT_FALSE(Lookup(host).has_value()) << host;
  }
  EXPECT_FALSE(Lookup(std::string_view("test.corvendale.example\0", 24)).has_value());
}

TEST(Lookup, ProductionRowsDifferButShareTheirEnvironment) {
  auto a = Lookup("app.corvendale.example");
  auto b = Lookup("app.eu.corvendale.example");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Environment, "prod");
  EXPECT_EQ(b->Environment, "prod");
  EXPECT_NE(a->ClientID, b->ClientID);
  EXPECT_NE(a->AuthServer, b->AuthServer);
  EXPECT_EQ(Lookup("test.corvendale.example")->AuthServer, a->AuthServer);
}

TEST(RedirectURI, CallbackOfTheEnvironmentHost) {
  EXPECT_EQ(Lookup("APP.corvendale.example")->RedirectURI(),
            "https://app.corvendale.example/api/auth/callback/v0");
  EXPECT_EQ(App{}.RedirectURI(), "https:///api/auth/callback/v0");
}

}  // namespace
}  // namespace corvendale::service
