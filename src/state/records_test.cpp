/*
 * Checks what the record operations leave behind, in files and in the credential store, when they
 * succeed and when a step fails. The tests share a fixture with a temporary directory on the real
 * disk, a file system that counts calls and injects failures, and a fake credential store; a
 * second fixture puts the system's own store in place of the fake. A test usually puts a record,
 * arms a failure for a coming call, repeats an operation, and then compares the error with what
 * the directory tree or the store still holds.
 */
#include "state/records.h"

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/system.h"
#include "testing/disk.h"
#include "testing/fake_credential_store.h"
#include "testing/local_services.h"
#include "testing/secret_service.h"
#include "testing/temp_dir.h"

namespace corvendale::state {
namespace {

namespace fs = std::filesystem;
using testkit::Op;

// The services of one test, with the file system and a credential store of the test's choice.
class Records : public testing::Test, protected testkit::LocalServices {
 protected:
  // Fresh ids in every process, so that runs side by side never meet in the real keyring.
  Records() { rng = testkit::FakeRandom(std::random_device{}()); }
  // Serves as the state directory. It starts empty, so tree() shows exactly what the record
  // operations made.
  testkit::TempDir dir;

  std::string freshId() { return platform::randomIdentifier(rng); }
  // Lists directories as well as files, relative to dir and with forward slashes, so one expected
  // set serves every platform and a leftover directory fails a comparison just as a leftover file
  // does.
  std::set<std::string> tree() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      names.insert(fs::relative(e.path(), dir.path()).generic_string());
    }
    return names;
  }
};

// What an attempt record holds for this layer: a JSON object of a few hundred bytes, some of
// them secret.
struct SampleAttempt {
  std::string host;
  std::string session;
  std::string verifier;
  std::string proof;
  // The order of this tuple is the order of the keys in the encoded object.
  // fileRoundTripStoresTheExactEncoding spells that order out, so moving a field here breaks it.
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"host", &SampleAttempt::host},
                      json::Field{"session_id", &SampleAttempt::session},
                      json::Field{"verifier", &SampleAttempt::verifier},
                      json::Field{"proof", &SampleAttempt::proof}};
  }
  bool operator==(const SampleAttempt&) const = default;
};

// Each of the long fields has its own letter, so two swapped fields change the encoding. Their 43
// characters are the length of an identifier.
SampleAttempt sampleAttempt() {
  return {.host = "test.corvendale.example",
          .session = std::string(43, 'S'),
          .verifier = std::string(43, 'V'),
          .proof = std::string(43, 'P')};
}

TEST_F(Records, targetNameAndPath) {
  // One id serves both kinds: the kind directory in front of it keeps the two paths apart.
  std::string id = freshId();
  Record attempts = Record::attempt(Storage::file, id);
  Record tokens = Record::token(Storage::file, id);
  // The store's name for a record can be asked of a file record too; it is a prefix followed by
  // the kind and the id.
  EXPECT_EQ(tokens.target(), "qocorvendale:connections/" + id);
  // path() makes the directories on the way, which is why the checks below find them although
  // nothing has been put.
  EXPECT_EQ(*attempts.path(services, dir.path()), dir / ("attempts/" + id + "/pending.json"));
  EXPECT_EQ(*tokens.path(services, dir.path()), dir / ("connections/" + id + "/oauth.json"));
  // Both directories are made, owner-only.
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(dir / "attempts"));
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(dir / ("attempts/" + id)));
}

TEST_F(Records, fileRoundTripStoresTheExactEncoding) {
  std::string id = freshId();
  Record r = Record::attempt(Storage::file, id);
  ASSERT_TRUE(r.put(services, dir.path(), sampleAttempt()));
  // Written out by hand and not through json::encode, so that a change in the encoder itself shows
  // here: the key order, the absence of spaces and of a final newline.
  std::string want = "{\"host\":\"test.corvendale.example\",\"session_id\":\"" +
                     std::string(43, 'S') + "\",\"verifier\":\"" + std::string(43, 'V') +
                     "\",\"proof\":\"" + std::string(43, 'P') + "\"}";
  auto got = r.get(services, dir.path());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, want);
  std::string file = dir / ("attempts/" + id + "/pending.json");
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(file));

  // remove takes the file and then the id directory. The kind directory is shared by other
  // records, so it has to stay.
  ASSERT_TRUE(r.remove(services, dir.path()));
  EXPECT_EQ(tree(), std::set<std::string>{"attempts"}) << "the kind directory stays";
  EXPECT_TRUE(r.remove(services, dir.path())) << "removing a missing record succeeds";
  // Looked at again because resolving a path can make the id directory: a repeated removal must
  // not leave an empty one behind.
  EXPECT_EQ(tree(), std::set<std::string>{"attempts"});
}

// Until the kind directory is flushed, a power cut could bring the record's directory back, its
// file in it: a removal that cannot flush it fails (and is noted for a later run, which does).
TEST_F(Records, removalFlushesTheKindDirectoryAfterTheRecordsDirectory) {
  Record r = Record::token(Storage::file, freshId());
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}));
  // put may sync directories of its own, so the count is taken after it and only the difference is
  // compared.
  const int before = files.count(Op::syncDirectory);
  ASSERT_TRUE(r.remove(services, dir.path()));
  EXPECT_EQ(files.count(Op::syncDirectory), before + 1);

  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}));
  auto unflushed = Error::system(ErrorKind::other, "fsync: injected");
  files.failOn(Op::syncDirectory, 1, unflushed, "connections");
  // The error comes back although the file and the id directory are already gone. The removal
  // after it finds nothing to delete, yet must still succeed.
  EXPECT_TRUE(r.remove(services, dir.path()).error().is(unflushed));
  EXPECT_EQ(tree(), std::set<std::string>{"connections"});
  EXPECT_TRUE(r.remove(services, dir.path())) << "the later removal";
  EXPECT_EQ(tree(), std::set<std::string>{"connections"});
}

TEST_F(Records, tokenRecordIsCompactAndSafelyEscaped) {
  Record r = Record::token(Storage::file, freshId());
  // The quote is stored as a backslash and a quote, and the characters <, > and & as six-character
  // escapes with the codes 003c, 003e and 0026. The object holds no other key and no spaces.
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{.access = "a<b>&c\"d"}));
  EXPECT_EQ(*r.get(services, dir.path()), "{\"access_token\":\"a\\u003cb\\u003e\\u0026c\\\"d\"}");
}

TEST_F(Records, missingFileRecordIsNotFoundAndLeavesTheEmptyIdDirectory) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  // get resolves the path first, which makes both directories, and only then finds no file. It
  // does not take them away again.
  auto got = r.get(services, dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound) << got.error().text();
  EXPECT_EQ(tree(), (std::set<std::string>{"connections", "connections/" + id}));
}

// A storage other than the two cannot be named at all (the configuration's reader refuses one);
// a "file" record whose id is no Identifier is refused by every operation, and a "keyring" record
// has no path.
TEST_F(Records, invalidIdIsInvalidResponseAndTouchesNothing) {
  std::string id = freshId();
  // The first id has the right 43 characters and is refused all the same, so length alone does not
  // make an id. The others have a character too many, climb out of the directory, or are empty.
  std::vector<Record> refused = {
      Record::token(Storage::file, std::string(42, 'A') + "B"),
      Record::token(Storage::file, id + "="),
      Record::token(Storage::file, "../../escape"),
      Record::attempt(Storage::file, ""),
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(r.path(services, dir.path()).error().is(errors::invalidResponse));
    EXPECT_TRUE(r.get(services, dir.path()).error().is(errors::invalidResponse));
    EXPECT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}).error().is(errors::invalidResponse));
    EXPECT_TRUE(r.remove(services, dir.path()).error().is(errors::invalidResponse));
  }
  for (const auto& r :
       {Record::token(Storage::keyring, id), Record::attempt(Storage::keyring, id)}) {
    EXPECT_TRUE(r.path(services, dir.path()).error().is(errors::invalidResponse));
  }
  EXPECT_TRUE(tree().empty());
  EXPECT_TRUE(keyring.calls.empty());
  // An empty tree would not reveal a directory made outside dir by the climbing id; an empty call
  // list does. The id is therefore checked before the file system is asked for anything.
  EXPECT_TRUE(files.calls().empty());
}

TEST_F(Records, keyringLimitIsCheckedBeforeAnyCall) {
  // {"access_token":"..."} is 19 bytes around the token.
  TokenRecord atLimit{std::string(keyringLimit - 19, 'x')};
  // One character more than atLimit, so this encodes to keyringLimit + 1 bytes, the smallest size
  // that must be refused.
  TokenRecord overLimit{std::string(keyringLimit - 18, 'x')};
  // Guards the 19 used above: if the encoding gains or loses a byte, the test stops here and the
  // limit checks below do not mislead.
  ASSERT_EQ(json::encode(atLimit).size(), keyringLimit);

  Record r = Record::token(Storage::keyring, freshId());
  auto big = r.put(services, dir.path(), overLimit);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), ErrorKind::other) << big.error().text();
  EXPECT_TRUE(keyring.calls.empty()) << "the store was called";
  EXPECT_TRUE(r.put(services, dir.path(), atLimit));

  Record asFile = Record::token(Storage::file, r.id);
  EXPECT_TRUE(asFile.put(services, dir.path(), overLimit)) << "files have no such limit";
}

TEST_F(Records, keyringEntryFieldsAndRemoval) {
  std::string id = freshId();
  Record r = Record::attempt(Storage::keyring, id);
  ASSERT_TRUE(r.put(services, dir.path(), sampleAttempt()));
  // at() throws when the entry is missing, which fails the test. The user is the kind and id, the
  // same text as the target without its prefix.
  auto& entry = keyring.entries.at("qocorvendale:attempts/" + id);
  EXPECT_EQ(entry.user, "attempts/" + id);
  EXPECT_EQ(entry.blob, json::encode(sampleAttempt()));
  EXPECT_TRUE(tree().empty()) << "keyring records leave no file";

  ASSERT_TRUE(r.remove(services, dir.path()));
  EXPECT_TRUE(keyring.entries.empty());
  EXPECT_TRUE(r.remove(services, dir.path())) << "the not-found condition counts as removed";
  // Absence is a success for remove but an error for get, so a caller can tell a missing record
  // from an empty one.
  auto got = r.get(services, dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound);

  auto broken = Error::system(ErrorKind::other, "store: injected");
  // The entry is already gone at this point, so the check also shows that remove lets only the
  // not-found condition pass and not whatever the store reports.
  keyring.failNext(testkit::FakeCredentialStore::Op::remove, broken);
  EXPECT_TRUE(r.remove(services, dir.path()).error().is(broken)) << "other errors are returned";
}

TEST_F(Records, readBackMismatchRemovesTheRecordAndIsNoNamedError) {
  Record r = Record::token(Storage::keyring, freshId());
  // put reads its entry back after writing it. The store holds the right bytes, but this read
  // shows others, so put must treat the write as failed and remove the entry.
  keyring.alterNextRead("{\"access_token\":\"other\"}");
  auto put = r.put(services, dir.path(), TokenRecord{"mine"});
  ASSERT_FALSE(put);
  // The text is that of invalidResponse, yet is() does not match: put returns a joined error even
  // when the removal succeeds and there is no second error to add.
  EXPECT_FALSE(put.error().is(errors::invalidResponse)) << "joined, so reported storage_error";
  EXPECT_EQ(put.error().text(), "invalid_response");
  EXPECT_TRUE(keyring.entries.empty()) << "the record was not removed";

  // The removal's own failure joins the first error.
  auto stuck = Error::system(ErrorKind::other, "remove: injected");
  // One trailing space is the whole difference from what was written. The read-back is compared
  // byte for byte, not by the token it decodes to.
  keyring.alterNextRead("{\"access_token\":\"mine\"} ");
  // Both failures fall within a single put: the altered read comes first, then the removal it
  // causes. The joined text keeps that order, one error to a line.
  keyring.failNext(testkit::FakeCredentialStore::Op::remove, stuck);
  put = r.put(services, dir.path(), TokenRecord{"mine"});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "invalid_response\nremove: injected");
}

TEST_F(Records, failedReadBackRemovesTheFileRecord) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  auto unreadable = Error::system(ErrorKind::other, "read: injected");
  // The 1 counts from the moment of arming, so it means the next readSecure, which is the
  // read-back inside put. The same call further down works again although a read has been made
  // since.
  files.failOn(Op::readSecure, 1, unreadable);
  auto put = r.put(services, dir.path(), TokenRecord{"t"});
  ASSERT_FALSE(put);
  EXPECT_FALSE(put.error().is(unreadable)) << "a joined error";
  EXPECT_EQ(put.error().text(), "read: injected");
  EXPECT_EQ(tree(), std::set<std::string>{"connections"}) << "record and id directory removed";

  files.failOn(Op::readSecure, 1, unreadable);
  // Now the clean-up after the failed read-back fails as well, and the caller gets both texts in
  // the order in which the steps failed.
  files.failOn(Op::removeFile, 1, Error::system(ErrorKind::other, "unlink: injected"),
               "oauth.json");
  put = r.put(services, dir.path(), TokenRecord{"t"});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), "read: injected\nunlink: injected");
}

TEST_F(Records, failedWriteIsReturnedUnchangedAndNothingElseIsDone) {
  Record r = Record::token(Storage::file, freshId());
  auto full = Error::system(ErrorKind::other, "write: injected");
  files.failOn(Op::write, 1, full);
  auto put = r.put(services, dir.path(), TokenRecord{"t"});
  ASSERT_FALSE(put);
  // Unlike a failed read-back, a failed write is not joined, so is() still finds the injected
  // error.
  EXPECT_TRUE(put.error().is(full));
  // put gives up at the failed write. Since no directory is removed, the id directory made for the
  // record stays behind.
  EXPECT_EQ(files.count(Op::readSecure), 0);
  EXPECT_EQ(files.count(Op::removeDir), 0);

  // The keyring branch keeps the same rule: the single call counted below is the refused write
  // itself.
  Record k = Record::token(Storage::keyring, r.id);
  auto refused = Error::system(ErrorKind::other, "keyring write: injected");
  keyring.failNext(testkit::FakeCredentialStore::Op::write, refused);
  put = k.put(services, dir.path(), TokenRecord{"t"});
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().is(refused));
  EXPECT_EQ(keyring.calls.size(), 1u) << "no read-back, no removal";
}

TEST_F(Records, recordDirectoriesThatAreNotOwnerOnlyRefuseEveryOperation) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  // The record is written while its directories are still in order, so the refusals below come
  // from the directories and not from a missing file.
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}));
  std::string idDir = dir / ("connections/" + id);

  // Runs all four operations, remove included. Because each is refused before it changes anything,
  // the record survives every round and the next case starts from the same state.
  auto expectAllDenied = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(r.path(services, dir.path()).error().kind(), ErrorKind::permissionDenied);
    EXPECT_EQ(r.get(services, dir.path()).error().kind(), ErrorKind::permissionDenied);
    EXPECT_EQ(r.put(services, dir.path(), TokenRecord{"u"}).error().kind(),
              ErrorKind::permissionDenied);
    EXPECT_EQ(r.remove(services, dir.path()).error().kind(), ErrorKind::permissionDenied);
  };
  // Wine reads group bits as nothing; every other system shows them.
  if (testkit::disk::openToGroup(idDir)) {
    expectAllDenied("group-readable id directory");
    // Each case is undone before the next begins, so that one thing is wrong at a time.
    testkit::disk::restoreOwnerOnly(idDir);
  }

  // The id directory is in order again here, so a check of the record's own directory alone would
  // miss this case; its parent has to be checked too.
  testkit::disk::openToOthers(dir / "connections");
  expectAllDenied("other-searchable kind directory");
  testkit::disk::restoreOwnerOnly(dir / "connections");

  // A link in place of the id directory, to an owner-only directory that holds the record.
  fs::rename(idDir, dir / "moved");
  // Following the link would lead to a proper directory with a readable record in it, so a check
  // that looks through links would let this pass.
  if (!testkit::disk::linkToDirectory(idDir, dir / "moved")) return;  // none under Wine
  expectAllDenied("linked id directory");
}

TEST_F(Records, aRecordFileThatIsNotOwnerOnlyIsRefusedByGetAndReplacedByPut) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}));
  std::string file = dir / ("connections/" + id + "/oauth.json");
  // Only the file is changed. Its directories stay owner-only, so get and put both come past the
  // directory check and reach the file.
  testkit::disk::openToOthers(file);
  EXPECT_EQ(r.get(services, dir.path()).error().kind(), ErrorKind::permissionDenied);
  // put does not mind the old file's permissions: the new record takes its place, and the check
  // below shows that the permissions are new as well.
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"u"}));
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(file));
  EXPECT_EQ(*r.get(services, dir.path()), "{\"access_token\":\"u\"}");
}

TEST_F(Records, aFileRecordLargerThanItsBoundIsRefusedBeforeItIsRead) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  // An eighth of the bound keeps put itself well within the limit; the file is stretched
  // afterwards, behind the record's back.
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{std::string(recordLimit / 8, 't')}));
  std::string file = dir / ("connections/" + id + "/oauth.json");
  // resize_file fills up with zero bytes to one byte past the bound. The file is still owner-only,
  // so the refusal below is about its size and its kind is other, not permissionDenied.
  std::filesystem::resize_file(file, recordLimit + 1);
  auto got = r.get(services, dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::other) << got.error().text();
}

TEST_F(Records, removeReportsAnIdDirectoryThatHoldsMoreThanTheRecord) {
  std::string id = freshId();
  Record r = Record::token(Storage::file, id);
  ASSERT_TRUE(r.put(services, dir.path(), TokenRecord{"t"}));
  // A dot and an id is the name an interrupted write leaves. remove does not clear it away, and a
  // directory with something in it cannot be removed.
  std::string leftover = dir / ("connections/" + id + "/." + freshId());
  testkit::disk::writeOwnerOnly(leftover, "interrupted");
  auto removed = r.remove(services, dir.path());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::other) << removed.error().text();
  // The record is gone although remove reports a failure: the file is deleted first, and the step
  // that fails is the removal of its directory.
  EXPECT_FALSE(fs::exists(dir / ("connections/" + id + "/oauth.json")));
}

// The same operations on the real Secret Service of scripts/with-keyring.sh.
class KeyringRecords : public Records {
 protected:
  void SetUp() override { CORVENDALE_REQUIRE_PRIVATE_KEYRING(); }
  // Hides the inherited fake of the same name. The inherited services still uses that fake, which
  // is why these tests pass realSys to every operation.
  std::unique_ptr<platform::CredentialStore> keyring = platform::systemCredentialStore();
  // Must stay below keyring: members are initialised in the order of their declaration, and this
  // one dereferences the pointer.
  platform::Services realSys{files, *keyring, https, time, rng, env};
};

TEST_F(KeyringRecords, putGetRemoveRoundTrip) {
  Record r = Record::attempt(Storage::keyring, freshId());
  ASSERT_TRUE(r.put(realSys, dir.path(), sampleAttempt()));
  auto got = r.get(realSys, dir.path());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, json::encode(sampleAttempt()));
  SampleAttempt decoded;
  ASSERT_TRUE(json::decode(*got, decoded));
  EXPECT_EQ(decoded, sampleAttempt());

  // A token goes into an attempt record here. put encodes whichever type it is given, and the kind
  // decides only the name; a second put under the same name replaces the entry.
  ASSERT_TRUE(r.put(realSys, dir.path(), TokenRecord{"replaced"}));
  EXPECT_EQ(*r.get(realSys, dir.path()), "{\"access_token\":\"replaced\"}");

  ASSERT_TRUE(r.remove(realSys, dir.path()));
  auto gone = r.get(realSys, dir.path());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::notFound) << gone.error().text();
  EXPECT_TRUE(r.remove(realSys, dir.path())) << "removing a missing record succeeds";
  EXPECT_TRUE(tree().empty()) << "keyring records leave no file";
}

TEST_F(KeyringRecords, limitHoldsAgainstTheRealStore) {
  Record r = Record::token(Storage::keyring, freshId());
  TokenRecord atLimit{std::string(keyringLimit - 19, 'x')};
  ASSERT_TRUE(r.put(realSys, dir.path(), atLimit));
  // The size that the local check still accepts has to come back whole from the system's store as
  // well.
  EXPECT_EQ(r.get(realSys, dir.path())->size(), keyringLimit);
  ASSERT_TRUE(r.remove(realSys, dir.path()));

  // The token alone fills the limit, so with the 19 bytes around it the encoding is keyringLimit +
  // 19 bytes long.
  ASSERT_FALSE(r.put(realSys, dir.path(), TokenRecord{std::string(keyringLimit, 'x')}));
  // The entry at the limit was removed above, so finding one now would mean that the refused put
  // had written it.
  auto got = r.get(realSys, dir.path());
  ASSERT_FALSE(got) << "an oversized record was written";
  EXPECT_EQ(got.error().kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace corvendale::state
