#include "state/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/local_services.h"
#include "testing/temp_dir.h"

namespace corvendale::state {
namespace {

const std::string idA(43, 'A');                      // a valid Identifier
const std::string idB = std::string(42, 'w') + "Q";  // another one
const std::string emptyConfig =
    "{\n  \"projects\": {},\n  \"connections\": {},\n  \"pending\": {}\n}";

class Config : public ::testing::Test, protected testing::local_services {
 protected:
  testing::temp_dir dir;
  store configStore{sys, dir.path()};

  std::string configPath() const { return dir / "config.json"; }
  void writeConfig(const std::string& content, mode_t mode = 0600) {
    std::ofstream(configPath(), std::ios::binary) << content;
    ::chmod(configPath().c_str(), mode);
  }
  std::string readConfig() const {
    std::ifstream in(configPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(ValidEnvironment, ExactNamesOnly) {
  for (const char* name : {"test", "prod", "internal-test"}) EXPECT_TRUE(validEnvironment(name));
  for (const char* name : {"", "Test", "PROD", "staging", "internal_test", "test ", "prod\n"}) {
    EXPECT_FALSE(validEnvironment(name)) << name;
  }
}

TEST_F(Config, MissingFileIsTheEmptyConfigurationAndCreatesNothing) {
  auto c = configStore.read();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, config{});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Config, MissingStateDirectoryIsTheEmptyConfigurationToo) {
  store elsewhere(sys, dir / "missing");
  auto c = elsewhere.read();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, config{});
}

TEST_F(Config, EmptyConfigurationIsSavedAsExactly58Bytes) {
  ASSERT_TRUE(configStore.save(config{}));
  EXPECT_EQ(readConfig(), emptyConfig);
  EXPECT_EQ(readConfig().size(), 58u);
  EXPECT_EQ(store::encode(config{}), emptyConfig);
}

TEST_F(Config, SaveWritesTheIndentedFormSortedAndEscaped) {
  config c;
  c.DefaultStorage = "keyring";
  c.Projects["/home/u/b&<>"] = std::map<std::string, std::string>{{"prod", idA}};
  c.Projects["/home/u/a"] = std::nullopt;
  c.Connections[idA] = {.Environment = "prod", .Storage = "file"};
  c.Pending["/home/u/a"] =
      std::map<std::string, pending>{{"test", {.ID = idB, .Storage = "keyring", .Expires = -5}}};
  std::string want =
      "{\n"
      "  \"default_storage\": \"keyring\",\n"
      "  \"projects\": {\n"
      "    \"/home/u/a\": null,\n"
      "    \"/home/u/b\\u0026\\u003c\\u003e\": {\n"
      "      \"prod\": \"" +
      idA +
      "\"\n"
      "    }\n"
      "  },\n"
      "  \"connections\": {\n"
      "    \"" +
      idA +
      "\": {\n"
      "      \"environment\": \"prod\",\n"
      "      \"storage\": \"file\"\n"
      "    }\n"
      "  },\n"
      "  \"pending\": {\n"
      "    \"/home/u/a\": {\n"
      "      \"test\": {\n"
      "        \"id\": \"" +
      idB +
      "\",\n"
      "        \"storage\": \"keyring\",\n"
      "        \"expires_at\": -5\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  ASSERT_TRUE(configStore.save(c));
  EXPECT_EQ(readConfig(), want);
}

TEST_F(Config, SaveThenReadGivesAnEqualConfiguration) {
  config c;
  c.DefaultStorage = "file";
  c.Projects["p\u2028q \"quoted\" \\"] =
      std::map<std::string, std::string>{{"prod", idA}, {"internal-test", idB}};
  c.Projects["null-project"] = std::nullopt;
  c.Projects["empty-project"] = std::map<std::string, std::string>{};
  c.Connections[idA] = {.Environment = "prod", .Storage = "keyring"};
  c.Connections[idB] = {.Environment = "internal-test", .Storage = "file"};
  c.Connections[std::string(42, '-') + "0"] = {.Environment = "test", .Storage = "file"};
  c.Pending["p"] = std::map<std::string, pending>{
      {"prod", {.ID = idB, .Storage = "file", .Expires = INT64_MAX}},
      {"test", {.ID = idA, .Storage = "keyring", .Expires = INT64_MIN}}};
  c.Pending["null-project"] = std::nullopt;
  ASSERT_TRUE(configStore.save(c));
  auto back = configStore.read();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
  EXPECT_TRUE(real->secure(configPath(), platform::wantDirectory::no));
}

TEST_F(Config, SaveReplacesAForeignModeFileWithAnOwnerOnlyOne) {
  writeConfig("{}", 0644);
  ASSERT_TRUE(configStore.save(config{}));
  EXPECT_TRUE(real->secure(configPath(), platform::wantDirectory::no));
  EXPECT_EQ(readConfig(), emptyConfig);
}

TEST_F(Config, FailedSaveLeavesThePreviousFile) {
  writeConfig("{\"default_storage\":\"file\"}");
  auto broken = error::system(sys::other, "rename: injected");
  files.failOn(testing::op::rename, 1, broken);
  auto r = configStore.save(config{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(broken));
  EXPECT_EQ(readConfig(), "{\"default_storage\":\"file\"}");
}

// What store.read() makes of a file's content.
enum class outcome { accepted, invalid, undecodable };

struct readCase {
  const char* name;
  std::string content;
  outcome expected;
  std::function<void(const config&)> check = nullptr;  // for accepted files
};
void PrintTo(const readCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigReadCases : public Config, public ::testing::WithParamInterface<readCase> {};

TEST_P(ConfigReadCases, Read) {
  writeConfig(GetParam().content);
  auto c = configStore.read();
  switch (GetParam().expected) {
    case outcome::accepted:
      ASSERT_TRUE(c) << c.error().text();
      if (GetParam().check) GetParam().check(*c);
      break;
    case outcome::invalid:
      ASSERT_FALSE(c);
      EXPECT_TRUE(c.error().is(errors::invalid_response)) << c.error().text();
      break;
    case outcome::undecodable:
      ASSERT_FALSE(c);
      EXPECT_FALSE(c.error().is(errors::invalid_response)) << "a decoding error, not invalid";
      break;
  }
  EXPECT_EQ(readConfig(), GetParam().content) << "reading never changes the file";
}

std::string connections(const std::string& id, const std::string& environment,
                        const std::string& storage = "file") {
  return "\"connections\":{\"" + id + "\":{\"environment\":\"" + environment + "\",\"storage\":\"" +
         storage + "\"}}";
}
std::string pendingEntry(const std::string& environment, const std::string& id,
                         const std::string& storage = "file",
                         const std::string& expires = "1700000000") {
  return "\"pending\":{\"/p\":{\"" + environment + "\":{\"id\":\"" + id + "\",\"storage\":\"" +
         storage + "\",\"expires_at\":" + expires + "}}}";
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigReadCases,
    ::testing::Values(
        readCase{"EmptyObject", "{}", outcome::accepted,
                 [](const config& c) { EXPECT_EQ(c, config{}); }},
        readCase{"TheEmptyFileItWrites", emptyConfig, outcome::accepted,
                 [](const config& c) { EXPECT_EQ(c, config{}); }},
        readCase{"ZeroLength", "", outcome::undecodable},
        readCase{"TrailingText", "{} {}", outcome::undecodable},
        readCase{"NotAnObject", "[]", outcome::undecodable},
        readCase{"ProjectsOfWrongType", "{\"projects\":[]}", outcome::undecodable},
        readCase{"ProjectsNull", "{\"projects\":null}", outcome::invalid},
        readCase{"ConnectionsNull", "{\"connections\":null}", outcome::invalid},
        readCase{"PendingNull", "{\"pending\":null}", outcome::invalid},
        readCase{"NullThenMapAgain", "{\"projects\":null,\"projects\":{}}", outcome::accepted},
        readCase{"KeysInAnotherCase",
                 "{\"DEFAULT_STORAGE\":\"keyring\",\"Projects\":{\"/p\":{\"prod\":\"" + idA +
                     "\"}}," + connections(idA, "prod") + ",\"extra\":[1,{\"x\":null}]}",
                 outcome::accepted,
                 [](const config& c) {
                   EXPECT_EQ(c.DefaultStorage, "keyring");
                   EXPECT_EQ(c.Projects.at("/p")->at("prod"), idA);
                 }},
        readCase{"DefaultStorageEmpty", "{\"default_storage\":\"\"}", outcome::accepted,
                 [](const config& c) { EXPECT_EQ(c.DefaultStorage, ""); }},
        readCase{"DefaultStorageFile", "{\"default_storage\":\"file\"}", outcome::accepted},
        readCase{"DefaultStorageInOtherCase", "{\"default_storage\":\"File\"}", outcome::invalid},
        readCase{"DefaultStorageKeyringUpper", "{\"default_storage\":\"KEYRING\"}",
                 outcome::invalid},
        readCase{"DefaultStorageDefault", "{\"default_storage\":\"default\"}", outcome::invalid},
        readCase{"ConnectionUnnamedByAnyProject", "{" + connections(idA, "test") + "}",
                 outcome::accepted,
                 [](const config& c) { EXPECT_EQ(c.Connections.at(idA).Environment, "test"); }},
        readCase{"ConnectionInternalTest", "{" + connections(idA, "internal-test") + "}",
                 outcome::accepted},
        readCase{"ConnectionIdLowBitsSet",
                 "{" + connections(std::string(42, 'A') + "B", "prod") + "}", outcome::invalid},
        readCase{"ConnectionIdPadded", "{" + connections(idA + "=", "prod") + "}",
                 outcome::invalid},
        readCase{"ConnectionIdStandardAlphabet",
                 "{" + connections(std::string(42, '+') + "A", "prod") + "}", outcome::invalid},
        readCase{"ConnectionEnvironmentUnknown", "{" + connections(idA, "staging") + "}",
                 outcome::invalid},
        readCase{"ConnectionStorageInOtherCase", "{" + connections(idA, "prod", "Keyring") + "}",
                 outcome::invalid},
        readCase{"ConnectionStorageEmpty", "{" + connections(idA, "prod", "") + "}",
                 outcome::invalid},
        readCase{
            "ProjectNamesItsConnection",
            "{\"projects\":{\"/p\":{\"prod\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
            outcome::accepted},
        readCase{"ProjectInnerMapNull", "{\"projects\":{\"/p\":null}}", outcome::accepted,
                 [](const config& c) { EXPECT_FALSE(c.Projects.at("/p").has_value()); }},
        readCase{"ProjectNamesMissingConnection",
                 "{\"projects\":{\"/p\":{\"prod\":\"" + idA + "\"}}}", outcome::invalid},
        readCase{
            "ProjectNamesConnectionOfOtherEnvironment",
            "{\"projects\":{\"/p\":{\"test\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
            outcome::invalid},
        readCase{
            "ProjectValueNoIdentifier",
            "{\"projects\":{\"/p\":{\"prod\":\"short\"}}," + connections("short", "prod") + "}",
            outcome::invalid},
        readCase{"ProjectEmptyEnvironmentKey",
                 "{\"projects\":{\"/p\":{\"\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
                 outcome::invalid},
        readCase{
            "PendingInternalTestExpired", "{" + pendingEntry("internal-test", idA) + "}",
            outcome::accepted,
            [](const config&
                   c) { EXPECT_EQ(c.Pending.at("/p")->at("internal-test").Expires, 1700000000); }},
        readCase{"PendingInnerMapNull", "{\"pending\":{\"/p\":null}}", outcome::accepted},
        readCase{"PendingEnvironmentUnknown", "{" + pendingEntry("staging", idA) + "}",
                 outcome::invalid},
        readCase{"PendingIdNoIdentifier", "{" + pendingEntry("prod", idA + "A") + "}",
                 outcome::invalid},
        readCase{"PendingStorageUnknown", "{" + pendingEntry("prod", idA, "default") + "}",
                 outcome::invalid},
        readCase{"PendingExpiresFraction", "{" + pendingEntry("prod", idA, "file", "1.5") + "}",
                 outcome::undecodable},
        readCase{"PendingExpiresQuoted", "{" + pendingEntry("prod", idA, "file", "\"5\"") + "}",
                 outcome::undecodable},
        readCase{"PendingExpiresOutOfRange",
                 "{" + pendingEntry("prod", idA, "file", "9223372036854775808") + "}",
                 outcome::undecodable}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Each of these is refused with the permission-denied error: never read as empty, never as
// invalid_response.
class ConfigRefusals;
struct refusalCase {
  const char* name;
  std::function<bool(ConfigRefusals&)> setUp;  // false: cannot be set up here (skipped)
};
void PrintTo(const refusalCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigRefusals : public Config, public ::testing::WithParamInterface<refusalCase> {
 public:
  bool makeDirectory() { return ::mkdir(configPath().c_str(), 0700) == 0; }
  bool makeLink() {
    std::string target = dir / "real.json";
    std::ofstream(target) << "{}";
    ::chmod(target.c_str(), 0600);
    return ::symlink(target.c_str(), configPath().c_str()) == 0;
  }
  bool makeMode(mode_t mode) {
    writeConfig("{}", mode);
    return true;
  }
  bool makeForeign() {
    writeConfig("{}");
    return ::geteuid() == 0 && ::chown(configPath().c_str(), 65534, 65534) == 0;
  }
  bool makeACL() {
    writeConfig("{}");
    std::string cmd = "setfacl -m u:65534:r,m::--- '" + configPath() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
};

TEST_P(ConfigRefusals, RefusedAsPermissionDenied) {
  if (!GetParam().setUp(*this)) GTEST_SKIP() << "needs root or setfacl";
  auto c = configStore.read();
  ASSERT_FALSE(c) << "read as a configuration";
  EXPECT_EQ(c.error().kind(), sys::permissionDenied) << c.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigRefusals,
    ::testing::Values(
        refusalCase{"Directory", [](ConfigRefusals& fx) { return fx.makeDirectory(); }},
        refusalCase{"Link", [](ConfigRefusals& fx) { return fx.makeLink(); }},
        refusalCase{"GroupReadable", [](ConfigRefusals& fx) { return fx.makeMode(0640); }},
        refusalCase{"WorldReadable", [](ConfigRefusals& fx) { return fx.makeMode(0604); }},
        refusalCase{"OtherOwner", [](ConfigRefusals& fx) { return fx.makeForeign(); }},
        refusalCase{"ExtraACLEntry", [](ConfigRefusals& fx) { return fx.makeACL(); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Config, ReadPassesTheCheckAndReadErrorsUp) {
  writeConfig("{}");
  auto unreadable = error::system(sys::other, "read: injected");
  files.failOn(testing::op::readSecure, 1, unreadable);
  auto c = configStore.read();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(unreadable));

  // Only the not-found kind of the check means "no configuration".
  auto denied = permissionDenied("injected");
  files.failOn(testing::op::secure, 1, denied);
  c = configStore.read();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(denied));
}

}  // namespace
}  // namespace corvendale::state
