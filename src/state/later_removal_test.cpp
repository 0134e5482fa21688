#include "state/later_removal.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/owner_only.h"
#include "testing/local_services.h"
#include "testing/temp_dir.h"

namespace corvendale::state {
namespace {

using KeyringOp = testkit::FakeCredentialStore::Op;

const Error outOfReach = Error::system(ErrorKind::other, "keyring remove: no answer in time");
const std::string secret = "SECRET-MARK";

// A state directory with one record of each storage written by "this run", and a configuration
// that names neither unless a case says so.
class LaterRemoval : public testing::Test, protected testkit::LocalServices {
 protected:
  LaterRemoval() {
    EXPECT_TRUE(ensureOwnerOnlyDirectory(files, stateDir));
    for (const Record& r : {keyringToken, fileToken}) {
      EXPECT_TRUE(r.put(services, stateDir, TokenRecord{.access = secret}));
    }
  }
  bool present(const Record& r) { return static_cast<bool>(r.get(services, stateDir)); }
  std::string note() {
    auto bytes = files.readSecure(platform::path::join(stateDir, "leftovers.json"), 1 << 20);
    return bytes ? *bytes : "(" + bytes.error().text() + ")";
  }
  bool noted() { return std::filesystem::exists(platform::path::join(stateDir, "leftovers.json")); }

  testkit::TempDir dir;
  std::string stateDir = dir / ".qocorvendale";
  Record keyringToken = Record::token(Storage::keyring, validIdFor('K'));
  Record fileToken = Record::token(Storage::file, validIdFor('F'));

  static std::string validIdFor(char c) { return std::string(42, c) + "A"; }
};

TEST_F(LaterRemoval, aRemovalThatSucceedsNotesNothing) {
  for (const Record& r : {keyringToken, fileToken}) {
    auto removal = removeNowOrLater(services, stateDir, r, Written::yes);
    EXPECT_TRUE(removal.result);
    EXPECT_FALSE(removal.left);
    EXPECT_FALSE(present(r));
  }
  EXPECT_FALSE(noted());
  EXPECT_FALSE(removeLeftovers(services, stateDir, Config{}));
}

// The failed removals are noted, owner-only and without a secret; the next saving run removes
// what its configuration does not name, keeps noting what still fails, and drops the note once
// nothing is left.
TEST_F(LaterRemoval, whatCannotBeRemovedNowIsRemovedByALaterRun) {
  keyring.failNext(KeyringOp::remove, outOfReach);
  files.failOn(testkit::Op::removeFile, 1, outOfReach, "oauth.json");
  for (const Record& r : {keyringToken, fileToken}) {
    auto removal = removeNowOrLater(services, stateDir, r, Written::yes);
    EXPECT_FALSE(removal.result);
    EXPECT_TRUE(removal.left);
    EXPECT_TRUE(present(r));
  }
  EXPECT_EQ(note(), R"({"records":{"connections/)" + fileToken.id + R"(":"file","connections/)" +
                        keyringToken.id + R"(":"keyring"}})");
  EXPECT_EQ(note().find(secret), std::string::npos);
  EXPECT_TRUE(
      files.secure(platform::path::join(stateDir, "leftovers.json"), platform::WantDirectory::no));

  // The store is still out of reach for the keyring record: the file record goes, the other
  // stays noted.
  keyring.failNext(KeyringOp::remove, outOfReach);
  EXPECT_TRUE(removeLeftovers(services, stateDir, Config{}));
  EXPECT_FALSE(present(fileToken));
  EXPECT_TRUE(present(keyringToken));
  EXPECT_EQ(note(), R"({"records":{"connections/)" + keyringToken.id + R"(":"keyring"}})");

  EXPECT_FALSE(removeLeftovers(services, stateDir, Config{}));
  EXPECT_FALSE(present(keyringToken));
  EXPECT_FALSE(noted());
}

// A configuration that names a noted record (a save that landed although it reported an error)
// keeps it: the note only ever removes what nothing names.
TEST_F(LaterRemoval, aNotedRecordThatTheConfigurationNamesIsKept) {
  keyring.failNext(KeyringOp::remove, outOfReach);
  ASSERT_TRUE(removeNowOrLater(services, stateDir, keyringToken, Written::yes).left);
  Config c;
  c.connections.set(keyringToken.id,
                    Connection{.environment = "test", .storage = Storage::keyring});

  EXPECT_FALSE(removeLeftovers(services, stateDir, c));
  EXPECT_TRUE(present(keyringToken));
  EXPECT_FALSE(noted());
}

// A note this command could not have written is never taken for a smaller one: it stays as it
// is, and the record that could not be removed counts as left.
TEST_F(LaterRemoval, aNoteThatCannotBeReadIsNeverOverwritten) {
  ASSERT_TRUE(atomicWrite(files, rng, platform::path::join(stateDir, "leftovers.json"), "{\"rec"));
  keyring.failNext(KeyringOp::remove, outOfReach);
  EXPECT_TRUE(removeNowOrLater(services, stateDir, keyringToken, Written::yes).left);
  EXPECT_TRUE(removeLeftovers(services, stateDir, Config{}));
  EXPECT_EQ(note(), "{\"rec");
  EXPECT_TRUE(present(keyringToken));
}

}  // namespace
}  // namespace corvendale::state
