/*
 * Checks a configuration Store against real files in a temporary directory: the exact JSON that
 * save writes, the content that read accepts and the errors that both give. The tests keep apart
 * the stages at which a read can fail: the look at the file itself gives permission denied,
 * decoding gives an error with a byte offset, and the rules on the decoded values give
 * invalidResponse. A missing file is no failure but the empty configuration. For saves, errors are
 * injected at the write and rename steps, to show that the previous file survives. GoogleTest
 * builds a fresh fixture for each test, so no file or armed failure carries over; two tables of
 * cases run through fixtures derived from the common one.
 */
#include "state/config.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/disk.h"
#include "testing/local_services.h"
#include "testing/temp_dir.h"

namespace corvendale::state {
namespace {

// 43 characters of six bits make 258 bits, two more than 32 bytes hold, so the last character must
// have its two low bits clear. 'A' is 0 in the base64url alphabet and qualifies.
const std::string idA(43, 'A');                      // a valid Identifier
// 'Q' is 16 in that alphabet, so its two low bits are clear as well; a final 'B', which is 1,
// would make the id invalid.
const std::string idB = std::string(42, 'w') + "Q";  // another one
// The three maps are written even when empty, while an unset default storage leaves no member
// behind. There is no newline after the last brace, which the byte count relies on.
const std::string emptyConfig =
    "{\n  \"projects\": {},\n  \"connections\": {},\n  \"pending\": {}\n}";

// The base classes are constructed before the members, so the services that LocalServices provides
// are ready when configStore takes them.
class ConfigStore : public testing::Test, protected testkit::LocalServices {
 protected:
  // Must stay declared before configStore: members are initialised in the order of declaration,
  // and the store is given this directory's path.
  testkit::TempDir dir;
  Store configStore{services, dir.path()};

  std::string configPath() const { return dir / "config.json"; }
  void writeConfig(const std::string& content) {
    // Owner-only, because read refuses a file that group or others can open; with looser
    // permissions the content under test would not be reached.
    testkit::disk::writeOwnerOnly(configPath(), content);
  }
  std::string readConfig() const {
    // Binary mode keeps line endings as they are on disk, so comparisons are byte for byte. If the
    // file cannot be opened nothing is copied and the result is an empty string, which a test sees
    // as a mismatch.
    std::ifstream in(configPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(ValidEnvironment, exactNamesOnly) {
  for (const char* name : {"test", "prod", "internal-test"}) EXPECT_TRUE(validEnvironment(name));
  // Near misses: another case, another separator, and trailing white space, which a comparison
  // that trims or folds its input would let through.
  for (const char* name : {"", "Test", "PROD", "staging", "internal_test", "test ", "prod\n"}) {
    EXPECT_FALSE(validEnvironment(name)) << name;
  }
}

TEST_F(ConfigStore, missingFileIsTheEmptyConfigurationAndCreatesNothing) {
  auto c = configStore.read();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, Config{});
  // A read must leave no trace: no default file written out, and nothing else left in the
  // directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ConfigStore, missingStateDirectoryIsTheEmptyConfigurationToo) {
  // Here the directory is absent as well as the file, and read must treat the two alike instead of
  // reporting the directory as an error.
  Store elsewhere(services, dir / "missing");
  auto c = elsewhere.read();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, Config{});
}

TEST_F(ConfigStore, emptyConfigurationIsSavedAsExactly58Bytes) {
  ASSERT_TRUE(configStore.save(Config{}));
  EXPECT_EQ(readConfig(), emptyConfig);
  EXPECT_EQ(readConfig().size(), 58u);
  // encode and save must agree byte for byte, because other tests use encode as the expected
  // content of the saved file.
  EXPECT_EQ(Store::encode(Config{}), emptyConfig);
}

TEST_F(ConfigStore, saveWritesTheIndentedFormSortedAndEscaped) {
  Config c;
  c.defaultStorage = Storage::keyring;
  c.projects.set("/home/u/b&<>", "prod", idA);
  // A project without a map is written as null, which is not the same as an empty object.
  c.projects.set("/home/u/a", std::nullopt);
  c.connections.set(idA, {.environment = "prod", .storage = Storage::file});
  // The pending id names no connection and the expiry is negative; save writes both as given.
  c.pending.set("/home/u/a", "test", {.id = idB, .storage = Storage::keyring, .expires = -5});
  // Spelled out by hand instead of taken from encode, so that a change in the stored format shows
  // up here.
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

TEST_F(ConfigStore, saveThenReadGivesAnEqualConfiguration) {
  Config c;
  c.defaultStorage = Storage::file;
  // Holds text that an encoder must treat with care: a line separator (U+2028), quotes and a
  // backslash. Both ids are also set as connections of the same environment below, since read
  // would otherwise reject the file as invalid.
  c.projects.set("p\u2028q \"quoted\" \\",
                 EnvironmentMap<std::string>{{"prod", idA}, {"internal-test", idB}});
  c.projects.set("null-project", std::nullopt);
  // Gives the project an empty map, where the one above has none at all. The comparison at the end
  // fails if {} and null are confused on the way through the file.
  c.projects.ensure("empty-project");
  c.connections.set(idA, {.environment = "prod", .storage = Storage::keyring});
  c.connections.set(idB, {.environment = "internal-test", .storage = Storage::file});
  // No project refers to this one, and it must survive the round trip all the same. '-' belongs to
  // the URL form of base64, and a final '0' is 52, with its two low bits clear.
  c.connections.set(std::string(42, '-') + "0", {.environment = "test", .storage = Storage::file});
  // The two ends of the 64-bit range catch a decoder that goes through a double:
  // 9223372036854775807 would be rounded up to 9223372036854775808.
  c.pending.set("p", "prod", {.id = idB, .storage = Storage::file, .expires = INT64_MAX});
  c.pending.set("p", "test", {.id = idA, .storage = Storage::keyring, .expires = INT64_MIN});
  c.pending.set("null-project", std::nullopt);
  ASSERT_TRUE(configStore.save(c));
  auto back = configStore.read();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
  EXPECT_TRUE(realFiles->secure(configPath(), platform::WantDirectory::no));
}

// A configuration of several megabytes is written in pieces as it is encoded: the file holds
// exactly the encoding, and a write that fails midway leaves the previous file and no temporary.
TEST_F(ConfigStore, aLargeConfigurationIsSavedWholeOrNotAtAll) {
  Config c;
  for (int i = 0; i < 20000; ++i) {
    // Starting at 10000 keeps the number at five digits up to 29999, so the id is 38 + 5 = 43
    // characters. Many of these are not valid Identifiers (a final '1' is 53, with a low bit set),
    // so the result is compared as bytes and not read back.
    const std::string id = std::string(38, 'A') + std::to_string(10000 + i);
    c.connections.set(id, {.environment = "test", .storage = Storage::file});
    // The three characters at the end of the path grow to 18 bytes when escaped, so escaping takes
    // place throughout the large output.
    c.projects.set("/home/user/src/project-" + std::to_string(i) + "<&>", "test", id);
  }
  const std::string want = Store::encode(c);
  // Guards the test itself: if the encoding became smaller, the count of writes below would no
  // longer show that the file is written in pieces.
  ASSERT_GT(want.size(), std::size_t{3} << 20);
  ASSERT_TRUE(configStore.save(c));
  EXPECT_EQ(readConfig(), want);
  EXPECT_GE(files.count(testkit::Op::write), 3);

  const std::string before = readConfig();
  // Makes the new encoding differ from the saved file, so that a save which replaced the file
  // despite the error would be noticed.
  c.projects.set("/another", "test", std::string(38, 'A') + "10000");
  auto full = Error::system(ErrorKind::other, "write: injected");
  // The number counts calls from here on, not from the start of the test: the save above has
  // already made at least three writes. The first piece therefore goes out before the failure.
  files.failOn(testkit::Op::write, 2, full);
  auto r = configStore.save(c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(full));
  EXPECT_EQ(readConfig(), before);
  // Counts the directory's entries; the one that may remain is config.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the temporary file was removed";
}

TEST_F(ConfigStore, saveReplacesAForeignModeFileWithAnOwnerOnlyOne) {
  writeConfig("{}");
  // The old file's permissions must not pass to the new one, as they would if save wrote into the
  // existing file instead of renaming a new one over it.
  testkit::disk::openToOthers(configPath());
  ASSERT_TRUE(configStore.save(Config{}));
  EXPECT_TRUE(realFiles->secure(configPath(), platform::WantDirectory::no));
  EXPECT_EQ(readConfig(), emptyConfig);
}

TEST_F(ConfigStore, failedSaveLeavesThePreviousFile) {
  // Differs from what save would write, so an unchanged file can be told from a replaced one.
  writeConfig("{\"default_storage\":\"file\"}");
  auto broken = Error::system(ErrorKind::other, "rename: injected");
  // Rename is what puts the new content in place, so a failure there must leave the old file under
  // its name.
  files.failOn(testkit::Op::rename, 1, broken);
  auto r = configStore.save(Config{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(broken));
  EXPECT_EQ(readConfig(), "{\"default_storage\":\"file\"}");
}

// What store.read() makes of a file's content.
enum class Outcome { accepted, invalid, undecodable };

struct ReadCase {
  // Becomes part of the GoogleTest name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string content;
  Outcome expected;
  // Left null where being accepted is the whole point of the case; the test then looks no further.
  std::function<void(const Config&)> check = nullptr;  // for accepted files
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages,
// instead of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds just the parameter, since ConfigStore already derives from
// testing::Test.
class ConfigReadCases : public ConfigStore, public testing::WithParamInterface<ReadCase> {};

// Each file as it is, and padded with white space to a size read into a buffer made at once
// (see readSecure): the answer is the same.
TEST_P(ConfigReadCases, read) {
  // Trailing white space is allowed after a JSON value, so padding must not change the outcome.
  // The empty file stays undecodable when padded, as white space alone holds no value.
  for (const std::string& content :
       {GetParam().content, GetParam().content + std::string(70000, ' ') + "\n"}) {
    // A padded content has at least 70001 bytes, and the contents in the table are far shorter, so
    // the size tells the two apart.
    SCOPED_TRACE(content.size() > 70000 ? "padded" : "as it is");
    writeConfig(content);
    auto c = configStore.read();
    switch (GetParam().expected) {
      case Outcome::accepted:
        ASSERT_TRUE(c) << c.error().text();
        if (GetParam().check) GetParam().check(*c);
        break;
      case Outcome::invalid:
        ASSERT_FALSE(c);
        // The text decoded well but a value or a reference broke a rule of the configuration.
        EXPECT_TRUE(c.error().is(errors::invalidResponse)) << c.error().text();
        break;
      case Outcome::undecodable:
        ASSERT_FALSE(c);
        EXPECT_FALSE(c.error().is(errors::invalidResponse)) << "a decoding error, not invalid";
        break;
    }
    EXPECT_EQ(readConfig(), content) << "reading never changes the file";
  }
}

// Gives one member without the outer braces, so that cases can join members with commas. The
// arguments go in unescaped and must need no escaping.
std::string connections(const std::string& id, const std::string& environment,
                        const std::string& storage = "file") {
  return "\"connections\":{\"" + id + "\":{\"environment\":\"" + environment + "\",\"storage\":\"" +
         storage + "\"}}";
}
// idA in "test" and idB in "prod".
std::string twoConnections() {
  return "\"connections\":{\"" + idA + "\":{\"environment\":\"test\",\"storage\":\"file\"},\"" +
         idB + "\":{\"environment\":\"prod\",\"storage\":\"keyring\"}}";
}
// The expiry is passed as text and not as a number, so that a case can put in a fraction, a quoted
// string or a value beyond 64 bits.
std::string pendingEntry(const std::string& environment, const std::string& id,
                         const std::string& storage = "file",
                         const std::string& expires = "1700000000") {
  return "\"pending\":{\"/p\":{\"" + environment + "\":{\"id\":\"" + id + "\",\"storage\":\"" +
         storage + "\",\"expires_at\":" + expires + "}}}";
}

// Wrong syntax or a wrong JSON type is undecodable; a null map, an unknown name, a malformed id or
// a dangling reference is invalid. Those rules apply to what remains after the whole text is
// decoded: a null or bad value that a later duplicate replaces does no harm, while a good
// connection repeated as null makes the file invalid. The out-of-range expiry,
// 9223372036854775808, is one more than a signed 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigReadCases,
    testing::Values(
        ReadCase{"EmptyObject", "{}", Outcome::accepted,
                 [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        ReadCase{"TheEmptyFileItWrites", emptyConfig, Outcome::accepted,
                 [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        ReadCase{"ZeroLength", "", Outcome::undecodable},
        ReadCase{"TrailingText", "{} {}", Outcome::undecodable},
        ReadCase{"NotAnObject", "[]", Outcome::undecodable},
        ReadCase{"ProjectsOfWrongType", "{\"projects\":[]}", Outcome::undecodable},
        ReadCase{"ProjectsNull", "{\"projects\":null}", Outcome::invalid},
        ReadCase{"ConnectionsNull", "{\"connections\":null}", Outcome::invalid},
        ReadCase{"PendingNull", "{\"pending\":null}", Outcome::invalid},
        ReadCase{"NullThenMapAgain", "{\"projects\":null,\"projects\":{}}", Outcome::accepted},
        ReadCase{"KeysInAnotherCase",
                 "{\"DEFAULT_STORAGE\":\"keyring\",\"Projects\":{\"/p\":{\"prod\":\"" + idA +
                     "\"}}," + connections(idA, "prod") + ",\"extra\":[1,{\"x\":null}]}",
                 Outcome::accepted,
                 [](const Config& c) {
                   // Member names match in whatever case and unknown members are skipped, but
                   // values are exact: "File" as the default storage is invalid.
                   EXPECT_EQ(c.defaultStorage, Storage::keyring);
                   EXPECT_EQ(c.projects.find("/p", "prod"), idA);
                 }},
        ReadCase{"DefaultStorageEmpty", "{\"default_storage\":\"\"}", Outcome::accepted,
                 [](const Config& c) { EXPECT_EQ(c.defaultStorage, std::nullopt); }},
        ReadCase{"DefaultStorageFile", "{\"default_storage\":\"file\"}", Outcome::accepted},
        ReadCase{"DefaultStorageInOtherCase", "{\"default_storage\":\"File\"}", Outcome::invalid},
        ReadCase{"DefaultStorageKeyringUpper", "{\"default_storage\":\"KEYRING\"}",
                 Outcome::invalid},
        ReadCase{"DefaultStorageDefault", "{\"default_storage\":\"default\"}", Outcome::invalid},
        ReadCase{"ConnectionUnnamedByAnyProject", "{" + connections(idA, "test") + "}",
                 Outcome::accepted,
                 [](const Config& c) {
                   // A connection that no project refers to is kept, not pruned. The assertion
                   // comes first because the next line dereferences what find returns.
                   ASSERT_TRUE(c.connections.contains(idA));
                   EXPECT_EQ(c.connections.find(idA)->environment, "test");
                 }},
        ReadCase{"ConnectionInternalTest", "{" + connections(idA, "internal-test") + "}",
                 Outcome::accepted},
        ReadCase{"ConnectionIdLowBitsSet",
                 "{" + connections(std::string(42, 'A') + "B", "prod") + "}", Outcome::invalid},
        ReadCase{"ConnectionIdPadded", "{" + connections(idA + "=", "prod") + "}",
                 Outcome::invalid},
        ReadCase{"ConnectionIdStandardAlphabet",
                 "{" + connections(std::string(42, '+') + "A", "prod") + "}", Outcome::invalid},
        ReadCase{"ConnectionEnvironmentUnknown", "{" + connections(idA, "staging") + "}",
                 Outcome::invalid},
        ReadCase{"ConnectionStorageInOtherCase", "{" + connections(idA, "prod", "Keyring") + "}",
                 Outcome::invalid},
        ReadCase{"ConnectionStorageEmpty", "{" + connections(idA, "prod", "") + "}",
                 Outcome::invalid},
        ReadCase{
            "ProjectNamesItsConnection",
            "{\"projects\":{\"/p\":{\"prod\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
            Outcome::accepted},
        ReadCase{"ProjectInnerMapNull", "{\"projects\":{\"/p\":null}}", Outcome::accepted,
                 [](const Config& c) {
                   ASSERT_TRUE(c.projects.contains("/p"));
                   // The project is present but has no map, which callers can tell from a project
                   // that is absent.
                   EXPECT_FALSE(c.projects.find("/p")->has_value());
                 }},
        ReadCase{"ProjectNamesMissingConnection",
                 "{\"projects\":{\"/p\":{\"prod\":\"" + idA + "\"}}}", Outcome::invalid},
        ReadCase{
            "ProjectNamesConnectionOfOtherEnvironment",
            "{\"projects\":{\"/p\":{\"test\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
            Outcome::invalid},
        ReadCase{
            "ProjectValueNoIdentifier",
            "{\"projects\":{\"/p\":{\"prod\":\"short\"}}," + connections("short", "prod") + "}",
            Outcome::invalid},
        ReadCase{"ProjectEmptyEnvironmentKey",
                 "{\"projects\":{\"/p\":{\"\":\"" + idA + "\"}}," + connections(idA, "prod") + "}",
                 Outcome::invalid},
        ReadCase{"PendingInternalTestExpired", "{" + pendingEntry("internal-test", idA) + "}",
                 Outcome::accepted,
                 [](const Config& c) {
                   // A pending entry needs no matching connection, as this file has none, and read
                   // returns its expiry as stored instead of dropping the entry.
                   EXPECT_EQ(c.pending.find("/p", "internal-test")->expires, 1700000000);
                 }},
        ReadCase{"PendingInnerMapNull", "{\"pending\":{\"/p\":null}}", Outcome::accepted},
        ReadCase{"PendingEnvironmentUnknown", "{" + pendingEntry("staging", idA) + "}",
                 Outcome::invalid},
        ReadCase{"PendingIdNoIdentifier", "{" + pendingEntry("prod", idA + "A") + "}",
                 Outcome::invalid},
        ReadCase{"PendingStorageUnknown", "{" + pendingEntry("prod", idA, "default") + "}",
                 Outcome::invalid},
        ReadCase{"PendingExpiresFraction", "{" + pendingEntry("prod", idA, "file", "1.5") + "}",
                 Outcome::undecodable},
        ReadCase{"PendingExpiresQuoted", "{" + pendingEntry("prod", idA, "file", "\"5\"") + "}",
                 Outcome::undecodable},
        ReadCase{"ProjectsInAnyOrderRepeatedKeepTheLast",
                 "{\"projects\":{\"b\":{\"test\":\"" + idA + "\"},\"a\":{\"test\":\"" + idA +
                     "\",\"prod\":\"" + idB + "\"},\"b\":null,\"\":{}}," + twoConnections() + "}",
                 Outcome::accepted,
                 [](const Config& c) {
                   // Four members make three projects: the second "b" replaces the first, and the
                   // empty string counts as a project name.
                   EXPECT_EQ(c.projects.size(), 3u);
                   EXPECT_EQ(c.projects.find("a", "prod"), idB);
                   EXPECT_EQ(c.projects.find("a", "test"), idA);
                   ASSERT_TRUE(c.projects.contains("b"));
                   EXPECT_FALSE(c.projects.find("b")->has_value());
                   // An empty object gives a map without entries, not the missing map that null
                   // gives.
                   EXPECT_TRUE(c.projects.find("")->has_value());
                 }},
        ReadCase{"ProjectsOfARepeatedMemberAddUp",
                 "{\"projects\":{\"a\":{\"test\":\"" + idA +
                     "\"}},\"Projects\":{\"b\":{\"test\":\"" + idA + "\"}}," + twoConnections() +
                     "}",
                 Outcome::accepted,
                 [](const Config& c) {
                   // "projects" and "Projects" are the same member, and its second appearance adds
                   // to the first. That differs from a repeated key inside the map, where the
                   // later value replaces the earlier.
                   EXPECT_EQ(c.projects.find("a", "test"), idA);
                   EXPECT_EQ(c.projects.find("b", "test"), idA);
                 }},
        ReadCase{"AnEnvironmentRepeatedKeepsTheLast",
                 "{\"projects\":{\"a\":{\"test\":\"nothing\",\"test\":\"" + idA + "\"}}," +
                     twoConnections() + "}",
                 Outcome::accepted,
                 [](const Config& c) { EXPECT_EQ(c.projects.find("a", "test"), idA); }},
        ReadCase{
            "AConnectionRepeatedKeepsTheLast",
            "{\"connections\":{\"" + idA + "\":{\"environment\":\"staging\"},\"" + idA +
                "\":{\"environment\":\"test\",\"storage\":\"file\"}}}",
            Outcome::accepted,
            [](const Config& c) { EXPECT_EQ(c.connections.find(idA)->storage, Storage::file); }},
        ReadCase{"AConnectionRepeatedAsNullIsInvalid",
                 "{\"connections\":{\"" + idA +
                     "\":{\"environment\":\"test\",\"storage\":\"file\"},\"" + idA + "\":null}}",
                 Outcome::invalid},
        ReadCase{"EscapedAndFoldedTextReadAsItsCharacters",
                 "{\"projects\":{\"\\u0061\\/\\ud800\":{\"test\":\"\\u0041" + idA.substr(1) +
                     "\"}},\"connections\":{\"" + idA +
                     "\":{\"ENVIRONMENT\":\"test\",\"\\u017ftorage\":\"file\"}}}",
                 Outcome::accepted,
                 [](const Config& c) {
                   EXPECT_EQ(c.projects.find("a/\xef\xbf\xbd", "test"), idA);
                   EXPECT_EQ(c.connections.find(idA)->storage, Storage::file);
                 }},
        ReadCase{"PendingExpiresOutOfRange",
                 "{" + pendingEntry("prod", idA, "file", "9223372036854775808") + "}",
                 Outcome::undecodable}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What was read and checked is the run's own copy: a large file that something else then writes
// over in place (against the rule that it is only ever replaced whole) changes nothing of it, nor
// what the run saves. (Mapping the file instead of reading it would break this.)
TEST_F(ConfigStore, aFileWrittenOverInPlaceAfterItWasReadChangesNothingOfWhatWasRead) {
  const std::string content = "{\"projects\":{\"/p\":{\"test\":\"" + idA + "\"}}," +
                              connections(idA, "test") + "}" + std::string(100000, ' ');
  writeConfig(content);
  auto c = configStore.read();
  ASSERT_TRUE(c) << c.error().text();
  {
    // Opening for both input and output keeps the existing file and its content, where output
    // alone would truncate it. The stream closes at the end of the block, which flushes the bytes
    // before the checks below.
    std::fstream f(configPath(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string over = "../../../../etc/" + std::string(43 - 15, 'x');
    for (auto at = content.find(idA); at != std::string::npos; at = content.find(idA, at + 1)) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(over.data(), static_cast<std::streamsize>(over.size()));
    }
    ASSERT_TRUE(f.good());
  }
  EXPECT_EQ(c->projects.find("/p", "test"), idA);
  ASSERT_TRUE(c->connections.find(idA));
  EXPECT_EQ(c->connections.find(idA)->environment, "test");
  ASSERT_TRUE(configStore.save(*c));
  EXPECT_NE(readConfig().find("\"" + idA + "\""), std::string::npos);
  // Nothing in the configuration itself contains "etc", so finding it would mean that the
  // overwritten bytes had reached the saved file.
  EXPECT_EQ(readConfig().find("etc"), std::string::npos);
}

// A file that is not JSON, or holds a value of the wrong type, is named with the offset of the
// fault and what was expected there; an invalid one is invalid_response, with no detail.
TEST_F(ConfigStore, aDecodingErrorNamesTheFileTheOffsetAndWhatWasExpected) {
  // Offsets count bytes from zero and point at the start of the token at fault. In the second row,
  // "test" ends at offset 35, a space follows, and "x" at 36 stands where the colon should be. The
  // last row also lacks an environment, but decoding stops at the number before the rules are
  // checked.
  struct {
    std::string content;
    std::string error;
  } rows[] = {
      {"", "config.json: malformed text at byte offset 0: expected a value"},
      {"{\n  \"projects\": {\n    \"/p\": {\"test\" \"x\"}\n  }\n}",
       "config.json: malformed text at byte offset 36: expected ':'"},
      {"{\"pending\":{\"/p\":{\"test\":{\"expires_at\":\"5\"}}}}",
       "config.json: value of the wrong type at byte offset 39: expected an integer of at most 64 "
       "bits"},
      {"{\"connections\":{\"" + idA + "\":{\"storage\":1}}}",
       "config.json: value of the wrong type at byte offset 73: expected a string"},
  };
  for (const auto& r : rows) {
    writeConfig(r.content);
    auto c = configStore.read();
    ASSERT_FALSE(c) << r.content;
    EXPECT_EQ(c.error().text(), r.error);
  }
}

// Every reference of a file is resolved against the connections, whether they are few or many,
// and however many of their ids begin with the same eight bytes (ids made of a shared start
// and a number).
TEST_F(ConfigStore, referencesResolveAmongFewAndManyConnectionsSharingTheirStart) {
  // Eight shared letters, three that depend on n and 32 of padding make 43 characters. The final
  // 'A' keeps the id a valid Identifier. The lowest bits of n choose the first varying letter:
  // idOf(1) continues the shared start with "BAA", and idOf(64) with "ABA", which sorts before it.
  auto idOf = [](std::size_t n) {
    std::string id = "AAAAAAAA";
    for (int shift = 0; shift < 18; shift += 6) id += "ABCDEFGHIJKLMNOP"[(n >> shift) & 15];
    return id + std::string(43 - id.size(), 'A');
  };
  // Well formed, as a final 'Q' is allowed, so a refusal comes from the failed lookup and not from
  // the form of the id.
  const std::string missing = std::string(42, 'A') + "Q";  // shares the start, names nothing
  struct {
    const char* name;
    // Left empty for the last connection's id, which depends on the count and is filled in by the
    // loop below.
    std::string reference;  // the first project's id
    std::string environment;
    bool accepted;
  } rows[] = {
      {"each its own", idOf(0), "test", true},
      {"the last connection", "", "test", true},
      {"no connection of that id", missing, "test", false},
      {"a connection of another environment", idOf(0), "prod", false},
      {"an id longer than a connection's", idOf(0) + "A", "test", false},
  };
  for (std::size_t count : {std::size_t{3}, std::size_t{5000}}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(count) + " connections");
      std::string projects, conns;
      for (std::size_t i = 0; i < count; ++i) {
        // Adding to 100000 gives the paths the same width, so they are written in sorted order.
        const std::string p = "/p" + std::to_string(100000 + i);
        std::string id = idOf(i), environment = "test";
        // Project 0 alone takes the row's reference and environment. The others refer to existing
        // connections in "test", so the row's outcome rests on that single reference.
        if (i == 0) {
          id = r.reference.empty() ? idOf(count - 1) : r.reference;
          environment = r.environment;
        }
        projects += (i > 0 ? ",\"" : "\"") + p + "\":{\"" + environment + "\":\"" + id + "\"}";
      }
      // In the order of their numbers, which is not the order of their ids.
      for (std::size_t i = 0; i < count; ++i) {
        conns +=
            (i > 0 ? ",\"" : "\"") + idOf(i) + "\":{\"environment\":\"test\",\"storage\":\"file\"}";
      }
      writeConfig("{\"projects\":{" + projects + "},\"connections\":{" + conns + "}}");
      auto c = configStore.read();
      if (!r.accepted) {
        ASSERT_FALSE(c);
        EXPECT_TRUE(c.error().is(errors::invalidResponse)) << c.error().text();
        // A refused read leaves no configuration for the checks that follow.
        continue;
      }
      ASSERT_TRUE(c) << c.error().text();
      EXPECT_EQ(c->projects.find("/p" + std::to_string(100000 + count - 1), "test"),
                idOf(count - 1));
      // A reference the run makes is resolved too.
      c->projects.set("/q", "test", missing);
      // Checks the configuration in memory, without going through a file: one dangling reference
      // among thousands of good ones must be enough to fail it.
      EXPECT_FALSE(c->projects.referencesResolve(c->connections));
      // Replaces the reference just set under the same project and environment, so the dangling
      // one is gone.
      c->projects.set("/q", "test", idOf(1));
      EXPECT_TRUE(c->projects.referencesResolve(c->connections));
    }
  }
}

// Each of these is refused with the permission-denied error: never read as empty, never as
// invalid_response.
class ConfigRefusals;
// The fixture is declared ahead of this struct because each needs the other: setUp takes the
// fixture, and the fixture's parameter type is this struct.
struct RefusalCase {
  const char* name;
  std::function<bool(ConfigRefusals&)> setUp;  // false: cannot be set up here (skipped)
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// The methods are public because the table's lambdas, which are not members, call them. Except for
// the directory case, the content is a valid "{}", so the refusal can come only from the kind of
// file or from who may use it.
class ConfigRefusals : public ConfigStore, public testing::WithParamInterface<RefusalCase> {
 public:
  bool makeDirectory() {
    testkit::disk::makeDirectory(configPath());
    return true;
  }
  bool makeLink() {
    // The target would be read without complaint under its own name; the link at the
    // configuration's path is what must be refused.
    std::string target = dir / "real.json";
    testkit::disk::writeOwnerOnly(target, "{}");
    return testkit::disk::linkToFile(configPath(), target);
  }
  bool openToGroup() {
    writeConfig("{}");
    return testkit::disk::openToGroup(configPath());
  }
  bool openToOthers() {
    writeConfig("{}");
    testkit::disk::openToOthers(configPath());
    return true;
  }
  bool makeForeign() {
    writeConfig("{}");
    // Giving a file away usually needs privileges, so an ordinary user gets false here and the
    // case is skipped.
    return testkit::disk::giveToAnotherOwner(configPath());
  }
  bool makeAcl() {
    writeConfig("{}");
    return testkit::disk::addEntryForAnother(configPath());
  }
};

TEST_P(ConfigRefusals, refusedAsPermissionDenied) {
  // Runs inside the test body, when the fixture and its directory exist. A skip keeps a system
  // that lacks the feature from counting as a failure.
  if (!GetParam().setUp(*this)) GTEST_SKIP() << "this system, or this user, cannot set it up";
  auto c = configStore.read();
  ASSERT_FALSE(c) << "read as a configuration";
  EXPECT_EQ(c.error().kind(), ErrorKind::permissionDenied) << c.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Config, ConfigRefusals,
    testing::Values(
        RefusalCase{"Directory", [](ConfigRefusals& fx) { return fx.makeDirectory(); }},
        RefusalCase{"Link", [](ConfigRefusals& fx) { return fx.makeLink(); }},
        RefusalCase{"GroupReadable", [](ConfigRefusals& fx) { return fx.openToGroup(); }},
        RefusalCase{"WorldReadable", [](ConfigRefusals& fx) { return fx.openToOthers(); }},
        RefusalCase{"OtherOwner", [](ConfigRefusals& fx) { return fx.makeForeign(); }},
        RefusalCase{"ExtraACLEntry", [](ConfigRefusals& fx) { return fx.makeAcl(); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConfigStore, readPassesTheCheckAndReadErrorsUp) {
  writeConfig("{}");
  auto unreadable = Error::system(ErrorKind::other, "read: injected");
  // The file on disk is in order, so the error can only be the injected one, and read must hand it
  // on instead of falling back to an empty configuration.
  files.failOn(testkit::Op::readSecure, 1, unreadable);
  auto c = configStore.read();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(unreadable));

  // Only the not-found kind of the read means "no configuration".
  auto denied = permissionDenied("injected");
  files.failOn(testkit::Op::readSecure, 1, denied);
  c = configStore.read();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(denied));
  files.failOn(testkit::Op::readSecure, 1, Error::system(ErrorKind::notFound, "injected"));
  c = configStore.read();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Config{});

  // The file is checked once, by the read, and not by a separate look at its path first.
  EXPECT_EQ(files.count(testkit::Op::secure), 0);
}

}  // namespace
}  // namespace corvendale::state
