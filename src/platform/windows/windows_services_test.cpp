/*
 * Runs the Windows services against the real system: credentials, environment, paths, hashing,
 * random bytes, arguments and text conversion. The tests reach the services through the system...
 * factories and free functions, and go to the Win32 API directly where a result needs a second
 * witness. Credentials, variables and the working directory outlive a single test, so whatever
 * changes them also puts them back or removes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/identifier.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/system.h"
#include "testing/windows_objects.h"

// windows.h comes with the headers above, before the headers that build on it.
#include <wincred.h>

namespace corvendale::platform::windows {
namespace {

// The Credential Manager of the current user, with targets no real record can have.
class WindowsCredentials : public testing::Test {
 protected:
  std::unique_ptr<CredentialStore> store = systemCredentialStore();
  std::unique_ptr<Random> rng = systemRandom();
  // Members are initialised in the order they are declared: the id needs rng, and both names below
  // need the id. A fresh id for each test keeps entries from meeting those of another test or run.
  std::string id = platform::randomIdentifier(*rng);
  std::string target = "qocorvendale:connections/" + id;
  std::string user = "connections/" + id;

  // Runs after a failed assertion too. The result is dropped because some tests have already
  // removed the entry or never wrote it.
  void TearDown() override { (void)store->remove(target); }
};

TEST_F(WindowsCredentials, roundTripKeepsEveryByte) {
  std::string blob;
  // All 256 byte values, NUL included, so a store that treats the blob as text or stops at a
  // terminator is caught.
  for (int i = 0; i < 256; ++i) blob += static_cast<char>(i);
  ASSERT_TRUE(store->write(target, user, blob));
  auto read = store->read(target);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, blob);

  // The second blob has 25 bytes against 256 before, so leftovers of the longer one would show.
  ASSERT_TRUE(store->write(target, user, R"({"access_token":"second"})"));
  read = store->read(target);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, R"({"access_token":"second"})") << "a write replaces the entry";

  ASSERT_TRUE(store->remove(target));
  read = store->read(target);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::notFound);
}

TEST_F(WindowsCredentials, entryCarriesTheFieldsOfAGenericCredential) {
  const std::string blob = R"({"access_token":"t"})";
  ASSERT_TRUE(store->write(target, user, blob));
  auto wideTarget = widen(target);
  ASSERT_TRUE(wideTarget);
  // Read with the system's own call and not with store->read, so that a mistake made alike in
  // writing and reading cannot hide. The structure belongs to the system until CredFree.
  CREDENTIALW* c = nullptr;
  ASSERT_TRUE(CredReadW(wideTarget->c_str(), CRED_TYPE_GENERIC, 0, &c));
  EXPECT_EQ(c->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(narrow(c->TargetName), target);
  EXPECT_EQ(c->UserName ? narrow(c->UserName) : "", user);
  EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(c->AttributeCount, 0u);
  // An absent comment may come back as null or as an empty string; both count as none.
  EXPECT_TRUE(c->Comment == nullptr || *c->Comment == L'\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize),
            blob)
      << "the UTF-8 bytes as they are, no terminator";
  CredFree(c);
}

TEST_F(WindowsCredentials, missingEntriesAreNotFound) {
  auto read = store->read(target);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::notFound);
  auto removed = store->remove(target);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::notFound);
}

TEST_F(WindowsCredentials, blobsBeyondTheLimitAreRefusedBeforeWriting) {
  // 2560 and 2561 bytes lie on either side of the limit. The different letters show at the end
  // which of the two writes the entry holds.
  ASSERT_TRUE(store->write(target, user, std::string(2560, 'a'))) << "the limit itself is kept";
  auto refused = store->write(target, user, std::string(2561, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::invalidArgument);
  auto read = store->read(target);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::string(2560, 'a')) << "the entry stays as it was";
}

// A variable of the process set for one test and restored after it.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) saved_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(name, value);
  }
  // A null value deletes the variable, so one that was unset before is unset again and not left
  // empty.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(WindowsEnvironment, homeComesFromUserProfileAndMustBeSet) {
  // Made once, before the variable changes, so the cases below also need home() to read the
  // variable on each call.
  auto env = systemEnvironment();
  {
    ScopedVariable v(L"USERPROFILE", L"C:\\Users\\\u00e9l\u00e8ve");
    auto home = env->home();
    ASSERT_TRUE(home) << home.error().text();
    EXPECT_EQ(*home, "C:\\Users\\\xc3\xa9l\xc3\xa8ve") << "UTF-16 becomes UTF-8";
  }
  // The cast gives both elements one type; a list of a bare nullptr and a literal has none to
  // deduce.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L""}) {
    ScopedVariable v(L"USERPROFILE", value);
    auto home = env->home();
    ASSERT_FALSE(home) << "value " << (value ? "empty" : "unset");
    EXPECT_EQ(home.error().kind(), ErrorKind::notFound);
  }
}

TEST(WindowsEnvironment, variablesTellUnsetFromEmpty) {
  auto env = systemEnvironment();
  {
    ScopedVariable v(L"CORVENDALE_TEST_VARIABLE", L"");
    EXPECT_EQ(env->variable("CORVENDALE_TEST_VARIABLE"), std::optional<std::string>(""));
  }
  // The scope above has ended and its destructor has taken the variable away again, so this reads
  // a name that is not set.
  EXPECT_EQ(env->variable("CORVENDALE_TEST_VARIABLE"), std::nullopt);
}

TEST(WindowsEnvironment, workingDirectoryIsTheCleanFinalPath) {
  testkit::ScratchDirectory dir;
  auto fs = systemFileSystem();
  ASSERT_TRUE(fs->makeDir(dir / "project"));
  // The working directory belongs to the whole process, so the old one is saved here for the way
  // back.
  wchar_t saved[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_NE(n, 0u);
  auto project = widen(dir / "project");
  ASSERT_TRUE(project);
  // The added "\.\" is a spelling of the same folder that a clean path must not show.
  ASSERT_TRUE(SetCurrentDirectoryW((*project + L"\\.\\").c_str()));
  auto env = systemEnvironment();
  auto cwd = env->workingDirectory();
  // Restored before the result is checked: an ASSERT returns at once and would leave the process
  // inside the scratch directory.
  SetCurrentDirectoryW(saved);
  ASSERT_TRUE(cwd) << cwd.error().text();
  EXPECT_TRUE(path::isAbsolute(*cwd));
  // The temporary folder may itself lie behind a link; compare the last two components.
  EXPECT_TRUE(cwd->ends_with(path::join(dir.path().substr(dir.path().rfind('\\') + 1), "project")))
      << *cwd;
  // Windows puts this prefix before final paths it resolves from a handle; it must not reach
  // callers.
  EXPECT_FALSE(cwd->starts_with("\\\\?\\")) << *cwd;
}

// The parent test uses this type as well, with name left empty and joined holding the expected
// parent.
struct JoinCase {
  const char* base;
  const char* name;
  const char* joined;
};

// A ".." stops at the root of a drive or share, but a relative path has no root to stop at: in
// "a\b" with "..\..\..\c" two steps cancel b and a, and the third stays, giving "..\c".
TEST(WindowsPath, joinCleansWithBackslashes) {
  for (const JoinCase& c : {
           JoinCase{"C:\\Users\\me", ".qocorvendale", "C:\\Users\\me\\.qocorvendale"},
           JoinCase{"C:\\Users\\me\\", ".qocorvendale", "C:\\Users\\me\\.qocorvendale"},
           JoinCase{"C:/Users//me/", "x", "C:\\Users\\me\\x"},
           JoinCase{"C:\\Users\\me\\..\\you\\.", "x", "C:\\Users\\you\\x"},
           JoinCase{"C:\\", "..\\x", "C:\\x"},
           JoinCase{"C:\\a", "", "C:\\a"},
           JoinCase{"\\\\server\\share", "x", "\\\\server\\share\\x"},
           JoinCase{"\\\\server\\share\\a", "..\\..\\x", "\\\\server\\share\\x"},
           JoinCase{"a\\b", "..\\..\\..\\c", "..\\c"},
           JoinCase{"", "", "."},
       }) {
    EXPECT_EQ(path::join(c.base, c.name), c.joined) << c.base << " + " << c.name;
  }
}

// "C:Users" depends on the current directory of its drive and "\Users\me" on the current drive, so
// neither names one fixed place. A share needs both its server and its share name.
TEST(WindowsPath, absoluteNeedsADriveOrShareAndARoot) {
  struct AbsoluteCase {
    const char* path;
    bool absolute;
  };
  for (const AbsoluteCase& c : {
           AbsoluteCase{"C:\\Users\\me", true},
           AbsoluteCase{"c:/Users/me", true},
           AbsoluteCase{"C:\\", true},
           AbsoluteCase{"\\\\server\\share", true},
           AbsoluteCase{"\\\\server\\share\\x", true},
           AbsoluteCase{"C:Users", false},
           AbsoluteCase{"C:", false},
           AbsoluteCase{"\\Users\\me", false},
           AbsoluteCase{"/home/me", false},
           AbsoluteCase{"Users\\me", false},
           AbsoluteCase{"\\\\server", false},
           AbsoluteCase{"\\\\server\\", false},
           AbsoluteCase{"\\\\\\share", false},
           AbsoluteCase{"1:\\x", false},
           AbsoluteCase{"", false},
       }) {
    EXPECT_EQ(path::isAbsolute(c.path), c.absolute) << c.path;
  }
}

// A drive root is its own parent, so a loop that climbs must stop when the path no longer changes.
TEST(WindowsPath, parentOfCleanPaths) {
  for (const JoinCase& c : {
           JoinCase{"C:\\a\\b", "", "C:\\a"},
           JoinCase{"C:\\a", "", "C:\\"},
           JoinCase{"C:\\", "", "C:\\"},
           JoinCase{"\\\\server\\share\\x", "", "\\\\server\\share\\"},
       }) {
    EXPECT_EQ(path::parent(c.base), c.joined) << c.base;
  }
}

TEST(WindowsCrypto, sha256MatchesKnownDigests) {
  auto hex = [](std::string_view bytes) {
    auto digest = sha256(bytes);
    // The error text takes the place of the digest, so a failed comparison prints the reason.
    if (!digest) return "no digest: " + digest.error().text();
    std::string out;
    for (std::byte b : *digest) {
      // High half first: the byte 0xe3 becomes "e" and then "3".
      out += "0123456789abcdef"[std::to_integer<int>(b) >> 4];
      out += "0123456789abcdef"[std::to_integer<int>(b) & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes fill 15625 blocks of 64, so the digest depends on state carried from block to
  // block.
  EXPECT_EQ(hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WindowsCrypto, randomBytesDoNotRepeat) {
  auto rng = systemRandom();
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = platform::randomIdentifier(*rng);
    EXPECT_TRUE(validId(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a smaller size means that an identifier came twice.
  EXPECT_EQ(seen.size(), 64u);
  std::vector<std::byte> big(100000);
  rng->fill(big);
  // Chance alone makes about 100000 / 256, or 390, bytes zero. The bound leaves ample room for
  // that, yet a stretch of 1000 unfilled zero bytes breaks it.
  EXPECT_LT(std::count(big.begin(), big.end(), std::byte{0}), 1000) << "every byte is filled";
}

}  // namespace
}  // namespace corvendale::platform::windows

namespace corvendale::platform::windows {
namespace {

// scripts/test-windows.sh hands the test program one argument beyond gtest's own, with a space,
// a quote and characters outside the console's code page; it must arrive whole, as UTF-8.
TEST(WindowsProcess, argumentsArriveWholeAsUtf8) {
  // The last character lies beyond U+FFFF, so it is a surrogate pair in the UTF-16 command line
  // and four bytes here.
  const std::string expected = "--corvendale-argument=caf\xc3\xa9 \"\xf0\x9d\x84\x9e\"";
  // Nothing is passed in, so the arguments can only come from the system itself.
  auto args = arguments(0, nullptr);
  auto found = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--corvendale-argument=");
  });
  if (found == args.end()) GTEST_SKIP() << "scripts/test-windows.sh passes the argument";
  EXPECT_EQ(*found, expected);
}

// A name from the system with an unpaired surrogate (a working directory, an argument) keeps it
// as bytes that are no UTF-8: widening refuses them, and so does the project key's check, where
// U+FFFD would have made it another project's valid key.
TEST(WindowsText, unpairedSurrogatesStayNoUtf8) {
  EXPECT_EQ(narrow(L"caf\u00e9 \U0001d11e"), "caf\xc3\xa9 \xf0\x9d\x84\x9e");
  // One high half at the end of the text and one low half with no high before it. They are added
  // as numbers because a literal cannot name a surrogate.
  const std::wstring unpaired[] = {std::wstring(L"caf") + wchar_t(0xD800),
                                   std::wstring(L"caf") + wchar_t(0xDC00) + L"x"};
  for (const auto& w : unpaired) {
    std::string n = narrow(w);
    // Surrogates encode with the lead byte ED: D800 gives ED A0 80 and DC00 gives ED B0 80.
    EXPECT_NE(n.find("\xed"), std::string::npos);
    EXPECT_FALSE(widen(n)) << "widened again as another name";
  }
}

}  // namespace
}  // namespace corvendale::platform::windows
