/*
 * Changes and reads Windows access lists, owners and links for the tests. Widening goes through
 * allowRead, which merges one entry into the list already there, while restoreOwnerOnly puts the
 * list from attrs() in place of the whole. Where Wine cannot show a change, the function returns
 * false before touching the path, so a caller can tell that from a failed assertion. Paths arrive
 * as narrow strings and pass through widen first, which can fail and is checked before most uses.
 */
#include "testing/disk.h"

// windows.h first, before the headers that build on it.
#include "platform/windows/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "testing/windows_objects.h"

namespace corvendale::testkit::disk {

namespace {

using platform::windows::Local;
using platform::windows::widen;

// Adds an allow entry of read access (and traverse, for a directory) for the well-known SID to
// what the path's access list holds.
void allowRead(const std::string& path, WELL_KNOWN_SID_TYPE who) {
  auto wide = widen(path);
  ASSERT_TRUE(wide) << path;
  PACL old = nullptr;
  Local<PSECURITY_DESCRIPTOR> sd;
  // The list returned in old points into the descriptor that sd holds, so sd has to stay alive
  // until SetEntriesInAclW has read it.
  ASSERT_EQ(GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &old, nullptr, sd.out()),
            ERROR_SUCCESS)
      << path;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(who, nullptr, sid, &size));
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = GENERIC_READ | GENERIC_EXECUTE;
  // GRANT_ACCESS merges with what the list already gives this SID; SET_ACCESS would replace it
  // instead.
  entry.grfAccessMode = GRANT_ACCESS;
  // The entry stays on this one object: files inside a directory opened this way do not inherit
  // it.
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  Local<PACL> wider;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, old, wider.out()), ERROR_SUCCESS);
  // The call takes a non-const name, hence data() rather than c_str() here.
  ASSERT_EQ(SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, wider.get(), nullptr),
            ERROR_SUCCESS)
      << path;
}

}  // namespace

void writeOwnerOnly(const std::string& path, std::string_view bytes) {
  auto wide = widen(path);
  ASSERT_TRUE(wide) << path;
  auto sa = platform::windows::attrs();
  ASSERT_TRUE(sa) << sa.error().text();
  platform::windows::Handle h(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, sa->get(), CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h) << path << ": error " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

void openToOthers(const std::string& path) {
  allowRead(path, WinWorldSid);
}

bool openToGroup(const std::string& path) {
  // Wine derives an access list from the Unix mode and shows the group's bits as nothing.
  if (runningUnderWine()) return false;
  allowRead(path, WinBuiltinUsersSid);
  return true;
}

bool linkToFile(const std::string& link, const std::string& target) {
  auto from = widen(link);
  auto to = widen(target);
  if (!from || !to) return false;
  // Without the privilege (or developer mode) there is none; Wine reports one and makes none.
  return CreateSymbolicLinkW(from->c_str(), to->c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         GetFileAttributesW(from->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool exactlyOwnerOnly(const std::string& path) {
  if (runningUnderWine()) {
    auto real = platform::systemFileSystem();
    WineTolerantFiles tolerant(*real);
    auto attributes = GetFileAttributesW(widen(path).value_or(L"").c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, 0xFFFFFFFF, so the directory bit alone would take
    // a missing path for a directory. With the first test it counts as a file, and secure() is
    // asked about it as one.
    bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return bool(tolerant.secure(
        path, directory ? platform::WantDirectory::yes : platform::WantDirectory::no));
  }
  // Outside Wine the path's descriptor is compared as a whole shape, so an additional entry that
  // shows in the shape makes the answer false.
  return shapeOf(path) == ownerOnlyShape();
}

void restoreOwnerOnly(const std::string& path) {
  auto wide = widen(path);
  ASSERT_TRUE(wide) << path;
  auto sa = platform::windows::attrs();
  ASSERT_TRUE(sa) << sa.error().text();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into the descriptor owned by sa, so sa must outlive the SetNamedSecurityInfoW call
  // below.
  ASSERT_TRUE(GetSecurityDescriptorDacl(sa->descriptor(), &present, &dacl, &defaulted));
  // The protected flag cuts the path off from its parent's inheritable entries. Without it, those
  // could come back beside the owner's own and the result would no longer be the user's alone.
  ASSERT_EQ(SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            ERROR_SUCCESS)
      << path;
}

std::string accessOf(const std::string& path) {
  return platform::windows::narrow(descriptorText(path));
}

bool linkToDirectory(const std::string& link, const std::string& target) {
  return makeJunction(link, target);
}

bool giveToAnotherOwner(const std::string& path) {
  if (runningUnderWine()) return false;
  auto wide = widen(path);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  // A path that cannot be widened ends here as false, before wide is dereferenced below.
  if (!wide || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  // ERROR_INVALID_OWNER unless the user is an elevated administrator.
  return SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                               nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool addEntryForAnother(const std::string& path) {
  if (runningUnderWine()) return false;
  // A failure inside allowRead fails the test but does not change the result, so true means only
  // that the entry was attempted on a system that can show it.
  allowRead(path, WinBuiltinGuestsSid);
  return true;
}

void makeDirectory(const std::string& path) {
  auto wide = widen(path);
  ASSERT_TRUE(wide) << path;
  // Null attributes give the directory the default descriptor, with whatever its parent passes on,
  // unlike writeOwnerOnly, which hands over the one from attrs().
  ASSERT_TRUE(CreateDirectoryW(wide->c_str(), nullptr)) << path << ": error " << GetLastError();
}

}  // namespace corvendale::testkit::disk
