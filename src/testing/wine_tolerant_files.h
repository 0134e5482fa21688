#pragma once

// What the Windows build's tests need to run under Wine, without the test framework, so that
// the end-to-end build of the command links it too. Never part of the shipped command.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows/win32.h"

namespace corvendale::testkit {

// Whether this process runs under Wine (ntdll exports wine_get_version there).
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The path in UTF-16; empty when it is no valid UTF-8 (a test then fails on the empty path).
std::wstring wide(const std::string& s);

// The current user's SID string.
std::wstring userSid();

// The descriptor of the path (owner and DACL) as SDDL text; empty when it cannot be read.
std::wstring descriptorText(const std::string& path);

// A descriptor as the owner-only checks compare it: the owner, whether the access list is
// protected, and its entries in order, each SID in its "S-1-..." form. The other control flags
// are left out (NTFS marks what it creates as auto-inherited, "D:PAI(...)", where the same
// descriptor in memory reads "D:P(...)"), and so are the aliases of well-known SIDs that SDDL
// text may use instead of the SID.
struct AccessEntry {
  int type = -1;  // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
  int flags = 0;  // inheritance flags, INHERITED_ACE among them
  ACCESS_MASK mask = 0;
  std::wstring sid;
  bool operator==(const AccessEntry&) const = default;
};
struct DescriptorShape {
  std::wstring owner;  // empty: the descriptor names none
  bool hasList = false;
  bool nullList = false;
  bool protectedList = false;
  std::vector<AccessEntry> entries;
  bool operator==(const DescriptorShape&) const = default;
};
// The shape of a descriptor in memory, and of what the path holds (nullopt when it cannot be
// read).
DescriptorShape shapeOf(PSECURITY_DESCRIPTOR sd);
std::optional<DescriptorShape> shapeOf(const std::string& path);
// What the command gives everything it makes: the user as owner, a protected list of one entry
// that allows the user full access.
DescriptorShape ownerOnlyShape();
// The shape in a few words, for a test's message.
std::string describe(const DescriptorShape& shape);

// A file's bytes read without any check.
std::string contentOf(const std::string& path);

// The real file system, except that under Wine secure() and readSecure() also accept the one
// descriptor Wine reports for an object that its Unix mode keeps from others: the user and
// SYSTEM with full access, "O:ME D:(A;;FA;;;SY)(A;;FA;;;ME)" (with OICI for a directory).
// Wine keeps no access list; it derives one from the mode and shows the group's bits nowhere,
// so 0700 and 0750 (what the wineserver's umask of 022 gives a directory it makes) read back
// alike, and so do 0600, 0640 and 0660: tests that rely on this check run under umask 077. A
// mode that grants others anything reads back with an entry for Everyone and is still refused,
// and so is a reparse point or the wrong type. On Windows it is the real file system unchanged.
// Tests of the shared code over the Windows file system use it, and so does the end-to-end
// build of the command (tests/e2e/windows), so that they run under Wine too.
class WineTolerantFiles final : public platform::FileSystem {
 public:
  explicit WineTolerantFiles(platform::FileSystem& real) : real_(real) {}
  explicit WineTolerantFiles(std::unique_ptr<platform::FileSystem> real)
      : owned_(std::move(real)), real_(*owned_) {}
  void anchor(std::string_view directory) override { real_.anchor(directory); }
  Result<void> makeDir(std::string_view path) override { return real_.makeDir(path); }
  Result<std::unique_ptr<platform::File>> create(std::string_view path,
                                                 platform::Exclusive mode) override {
    return real_.create(path, mode);
  }
  Result<void> secure(std::string_view path, platform::WantDirectory want) override;
  Result<std::string> readSecure(std::string_view path, std::size_t limit) override;
  Result<std::vector<std::string>> list(std::string_view path) override { return real_.list(path); }
  Result<void> rename(std::string_view from, std::string_view to) override {
    return real_.rename(from, to);
  }
  Result<void> removeFile(std::string_view path) override { return real_.removeFile(path); }
  Result<void> removeDir(std::string_view path) override { return real_.removeDir(path); }
  Result<void> syncDirectory(std::string_view path) override { return real_.syncDirectory(path); }

 private:
  bool wineOwnerOnly(std::string_view path, platform::WantDirectory want) const;
  std::unique_ptr<platform::FileSystem> owned_;
  platform::FileSystem& real_;
};

}  // namespace corvendale::testkit
