// The file system of the state directory on Windows: owner-only descriptors, no reparse points,
// every name opened relative to a directory held open.

#include "platform/windows/security.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/refusal.h"
#include "platform/system.h"
#include "platform/windows/native.h"

namespace corvendale::platform::windows {

namespace {

std::string context(std::string_view operation, std::string_view path) {
  std::string out(operation);
  out += ' ';
  out += path;
  return out;
}

// What an access list beyond the owner-only one needs.
Error oneEntry(std::string_view path) {
  return refusal::accessList(path, "it must hold one entry, allowing the owner alone");
}

// The owner and DACL tests, on a descriptor read from a path or from an open handle.
Result<void> ownerOnly(PSECURITY_DESCRIPTOR sd, PSID user, std::string_view path) {
  PSID fileOwner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &fileOwner, &defaulted)) {
    return fail(lastError(context("GetSecurityDescriptorOwner", path)));
  }
  // A descriptor without an owner cannot show that the file is the user's.
  if (fileOwner == nullptr || !EqualSid(fileOwner, user)) return fail(refusal::owner(path));
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return fail(lastError(context("GetSecurityDescriptorDacl", path)));
  }
  if (!present) return fail(systemError(context("access list of", path), ERROR_OBJECT_NOT_FOUND));
  // A null DACL grants everyone everything.
  if (dacl == nullptr || dacl->AceCount != 1) return fail(oneEntry(path));
  void* ace = nullptr;
  if (!GetAce(dacl, 0, &ace)) return fail(lastError(context("GetAce", path)));
  if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
    return fail(oneEntry(path));
  }
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) return fail(oneEntry(path));
  return {};
}

Result<void> attributesWanted(DWORD attributes, WantDirectory want, std::string_view path) {
  const auto wanted =
      want == WantDirectory::yes ? refusal::Wanted::directory : refusal::Wanted::file;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return fail(refusal::link(path, wanted, "a link or junction (a reparse point)"));
  }
  bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDirectory != (want == WantDirectory::yes)) return fail(refusal::type(path, wanted));
  return {};
}

Error tooLarge(std::string_view path, std::size_t limit) {
  return Error::system(ErrorKind::other, std::string(path) + ": larger than the " +
                                             std::to_string(limit) + " bytes allowed");
}

class Win32File final : public File {
 public:
  Win32File(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  Result<void> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(h_.get(), bytes.data(), chunk, &written, nullptr)) {
        return fail(lastError(context("WriteFile", path_)));
      }
      if (written == 0) return fail(systemError(context("WriteFile", path_), ERROR_WRITE_FAULT));
      bytes.remove_prefix(written);
    }
    return {};
  }

  Result<void> flush() override {
    if (!FlushFileBuffers(h_.get())) return fail(lastError(context("FlushFileBuffers", path_)));
    return {};
  }

  Result<void> close() override {
    auto closed = h_.close();
    if (!closed) return fail(Error::wrap(path_, closed.error()));
    return {};
  }

  Result<void> lock() override {
    // Windows locks belong to the handle, so a second handle of this process is refused too.
    OVERLAPPED at{};
    if (!LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return fail(lastError(context("LockFileEx", path_)));
    }
    return {};
  }

 private:
  Handle h_;
  std::string path_;
};

// The record of a rename relative to a directory handle (native.h says why relative).
struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
  WCHAR fileName[1];
};

Error nativeError(std::string_view what, std::string_view path, NTSTATUS status) {
  return systemError(context(what, path), native()->win32Error(status));
}

constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long a replacing rename that another program holds up is tried again (rename, below).
constexpr auto renameBound = std::chrono::seconds(2);
// Every directory of a walk: enough to open names in it and to check what it is.
constexpr ACCESS_MASK walkAccess =
    FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens name, one component, in the directory that dir holds. A reparse point at name is opened
// itself, never followed.
Result<Handle> openAt(HANDLE dir, const std::wstring& name, const OpenRequest& r,
                      std::string_view what, std::string_view path) {
  const NativeCalls* nt = native();
  if (nt == nullptr) return fail(systemError(context(what, path), ERROR_PROC_NOT_FOUND));
  if (!fitsNative(name)) {
    return fail(systemError(context(what, path), ERROR_FILENAME_EXCED_RANGE));
  }
  Handle opened;
  NTSTATUS status = openRelative(*nt, dir, name, r, opened);
  if (status < 0) return fail(nativeError(what, path, status));
  return opened;
}

// Moves the object that file holds to name in the directory that dir holds, replacing what is
// there.
Result<void> renameAt(HANDLE file, HANDLE dir, const std::wstring& name, std::string_view path) {
  const NativeCalls* nt = native();
  if (nt == nullptr) return fail(systemError(context("rename", path), ERROR_PROC_NOT_FOUND));
  std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(RenameInformation, fileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->replaceIfExists = TRUE;
  info->rootDirectory = dir;
  info->fileNameLength = static_cast<ULONG>(bytes);
  std::copy_n(name.data(), name.size(), info->fileName);
  IO_STATUS_BLOCK io{};
  // FileRenameInformation; Win32's FileRenameInfo would take the name for a whole path.
  NTSTATUS status = nt->setInformation(file, &io, info, static_cast<ULONG>(buffer.size()),
                                       static_cast<FILE_INFORMATION_CLASS>(10));
  if (status < 0) return fail(nativeError("rename", path, status));
  return {};
}

// FILE_DISPOSITION_INFO_EX, its class FileDispositionInfoEx and its flags, which the Windows
// SDK declares only for a target of Windows 10 1607 (NTDDI_WIN10_RS1) or later, newer than the
// oldest one served (_WIN32_WINNT 0x0A00): the build declares them itself, so that no SDK's
// choice decides whether it compiles. The system takes the record from 1607 on; deleteOpened
// falls back on older systems.
struct DispositionInfoEx {
  DWORD flags;
};
constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD dispositionDelete = 0x1;          // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD dispositionPosixSemantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS

// Deletes what h holds (opened with DELETE access). Its name goes at once where the system
// offers that, as DeleteFileW and RemoveDirectoryW do.
Result<void> deleteOpened(HANDLE h, std::string_view what, std::string_view path) {
  DispositionInfoEx now{dispositionDelete | dispositionPosixSemantics};
  if (SetFileInformationByHandle(h, fileDispositionInfoEx, &now, sizeof now)) return {};
  DWORD code = GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
      code != ERROR_INVALID_FUNCTION) {
    return fail(systemError(context(what, path), code));
  }
  FILE_DISPOSITION_INFO later{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later)) {
    return fail(lastError(context(what, path)));
  }
  return {};
}

// The type and reparse tests on an open handle.
Result<void> openedAs(HANDLE h, WantDirectory want, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return fail(lastError(context("GetFileInformationByHandle", path)));
  }
  return attributesWanted(info.dwFileAttributes, want, path);
}

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Where an operation takes place: a name in a directory held open.
struct Location {
  Handle dir;
  std::wstring name;
};

class Win32FileSystem final : public FileSystem {
 public:
  void anchor(std::string_view directory) override {
    anchor_ = std::string(directory);
    while (anchor_.size() > 1 && (anchor_.back() == '\\' || anchor_.back() == '/')) {
      anchor_.pop_back();
    }
  }

  Result<void> makeDir(std::string_view path) override {
    auto at = locate(path);
    if (!at) return fail(at.error());
    auto sa = attrs();
    if (!sa) return fail(sa.error());
    auto made = openAt(at->dir.get(), at->name,
                       {.access = FILE_LIST_DIRECTORY,
                        .share = shareAll,
                        .disposition = FILE_CREATE,
                        .options = FILE_DIRECTORY_FILE,
                        .descriptor = sa->descriptor()},
                       "create directory", path);
    if (!made) return fail(made.error());
    return {};
  }

  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    auto at = locate(path);
    if (!at) return fail(at.error());
    auto sa = attrs();
    if (!sa) return fail(sa.error());
    // No delete sharing: a file held open can be neither replaced nor deleted under it.
    auto h = openAt(at->dir.get(), at->name,
                    {.access = GENERIC_READ | GENERIC_WRITE,
                     .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                     .disposition = mode == Exclusive::yes ? ULONG{FILE_CREATE} : FILE_OPEN_IF,
                     .options = FILE_NON_DIRECTORY_FILE,
                     .descriptor = sa->descriptor()},
                    "create", path);
    if (!h) return fail(h.error());
    return std::unique_ptr<File>(std::make_unique<Win32File>(std::move(*h), std::string(path)));
  }

  Result<void> secure(std::string_view path, WantDirectory want) override {
    auto at = locate(path);
    if (!at) return fail(at.error());
    auto h = openAt(at->dir.get(), at->name,
                    {.access = READ_CONTROL | FILE_READ_ATTRIBUTES,
                     .share = shareAll,
                     .disposition = FILE_OPEN,
                     .options = 0},
                    "open", path);
    if (!h) return fail(h.error());
    return openedOwnerOnly(h->get(), want, path);
  }

  Result<std::string> readSecure(std::string_view path, std::size_t limit) override {
    auto at = locate(path);
    if (!at) return fail(at.error());
    auto h = openAt(at->dir.get(), at->name,
                    {.access = GENERIC_READ,
                     .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                     .disposition = FILE_OPEN,
                     .options = 0},
                    "open", path);
    if (!h) return fail(h.error());
    // The tests are made on the handle that is read, so no swap before the open can matter.
    if (auto ok = openedOwnerOnly(h->get(), WantDirectory::no, path); !ok) return fail(ok.error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h->get(), &size)) return fail(lastError(context("GetFileSizeEx", path)));
    if (static_cast<unsigned long long>(size.QuadPart) > limit) return fail(tooLarge(path, limit));
    std::string out;
    // The whole file in one buffer made big enough at once, not grown by doubling.
    out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(h->get(), buffer, sizeof buffer, &got, nullptr)) {
        return fail(lastError(context("ReadFile", path)));
      }
      if (got == 0) break;
      // A file that grows while it is read is held to the same bound.
      if (got > limit - out.size()) return fail(tooLarge(path, limit));
      out.append(buffer, got);
    }
    if (auto closed = h->close(); !closed) {
      return fail(Error::wrap(std::string(path), closed.error()));
    }
    return out;
  }

  Result<std::vector<std::string>> list(std::string_view path) override {
    auto wide = widen(std::string(path) + "\\*");
    if (!wide) return fail(wide.error());
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return fail(lastError(context("FindFirstFileExW", path)));
    std::vector<std::string> names;
    DWORD code = ERROR_SUCCESS;
    do {
      std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return fail(systemError(context("FindNextFileW", path), code));
    return names;
  }

  // Another program may hold up a replacing rename for a moment: an antivirus scanner or the
  // indexer reading the new file, an editor that has the target open without delete sharing.
  // The system then refuses it with access denied or a sharing violation, and on exactly those
  // two errors the rename is tried again, for up to renameBound (waits of 10 ms, doubling to
  // 250 ms), while the caller holds the state lock. A refusal that lasts longer, and every
  // other error, is the rename's error.
  Result<void> rename(std::string_view from, std::string_view to) override {
    auto source = locate(from);
    if (!source) return fail(source.error());
    auto target = locate(to);
    if (!target) return fail(target.error());
    const auto giveUp = std::chrono::steady_clock::now() + renameBound;
    DWORD wait = 10;
    for (;;) {
      auto moved = renameOnce(*source, *target, from, to);
      if (moved || !heldUpForAMoment(moved.error()) ||
          std::chrono::steady_clock::now() + std::chrono::milliseconds(wait) > giveUp) {
        return moved;
      }
      Sleep(wait);
      wait = std::min<DWORD>(wait * 2, 250);
    }
  }

  Result<void> removeFile(std::string_view path) override {
    return remove(path, FILE_NON_DIRECTORY_FILE, "delete");
  }

  Result<void> removeDir(std::string_view path) override {
    return remove(path, FILE_DIRECTORY_FILE, "remove directory");
  }

 private:
  Result<void> remove(std::string_view path, ULONG type, std::string_view what) {
    auto at = locate(path);
    if (!at) return fail(at.error());
    auto h =
        openAt(at->dir.get(), at->name,
               {.access = DELETE, .share = shareAll, .disposition = FILE_OPEN, .options = type},
               what, path);
    if (!h) return fail(h.error());
    return deleteOpened(h->get(), what, path);
  }

  static bool heldUpForAMoment(const Error& e) {
    return e.code() == ERROR_ACCESS_DENIED || e.code() == ERROR_SHARING_VIOLATION;
  }

  static Result<void> renameOnce(const Location& source, const Location& target,
                                 std::string_view from, std::string_view to) {
    auto moving =
        openAt(source.dir.get(), source.name,
               {.access = DELETE, .share = shareAll, .disposition = FILE_OPEN, .options = 0},
               "rename", from);
    if (!moving) return fail(moving.error());
    return renameAt(moving->get(), target.dir.get(), target.name, to);
  }

  // A path strictly below the anchor is reached from the anchor itself, opened without
  // following a reparse point, one directory at a time, none of them followed either: a
  // reparse point (a junction, a symbolic link) or a file met on the way is refused. Any other
  // path (the anchor itself, whose own checks look at it, and every path elsewhere) is reached
  // from its parent directory, opened by its whole path as the system resolves it.
  Result<Location> locate(std::string_view path) const {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    if (anchor_.empty() || path.size() <= anchor_.size() + 1 ||
        path.compare(0, anchor_.size(), anchor_) != 0 ||
        (path[anchor_.size()] != '\\' && path[anchor_.size()] != '/')) {
      return fromParent(*wide, path);
    }
    auto anchorWide = widen(anchor_);
    if (!anchorWide) return fail(anchorWide.error());
    Handle dir(CreateFileW(anchorWide->c_str(), walkAccess, shareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir) return fail(lastError(context("open", anchor_)));
    if (auto ok = openedAs(dir.get(), WantDirectory::yes, anchor_); !ok) return fail(ok.error());
    std::wstring_view rest = std::wstring_view(*wide).substr(anchorWide->size() + 1);
    std::string walked = anchor_;
    for (;;) {
      auto separator = std::find_if(rest.begin(), rest.end(), isSeparator);
      if (separator == rest.end()) break;
      std::wstring part(rest.begin(), separator);
      rest.remove_prefix(part.size() + 1);
      walked += '\\';
      walked += narrow(part);
      if (part.empty()) continue;
      auto next = openAt(dir.get(), part,
                         {.access = walkAccess,
                          .share = shareAll,
                          .disposition = FILE_OPEN,
                          .options = FILE_DIRECTORY_FILE},
                         "open", walked);
      if (!next) {
        // A file where the walk needs a directory is a refusal, never "missing": a missing
        // configuration reads as an empty one, and this must not.
        if (next.error().code() == ERROR_DIRECTORY) {
          return fail(refusal::type(walked, refusal::Wanted::directory));
        }
        return fail(next.error());
      }
      if (auto ok = openedAs(next->get(), WantDirectory::yes, walked); !ok) {
        return fail(ok.error());
      }
      dir = std::move(*next);
    }
    return Location{.dir = std::move(dir), .name = std::wstring(rest)};
  }

  static Result<Location> fromParent(const std::wstring& wide, std::string_view path) {
    auto last = std::find_if(wide.rbegin(), wide.rend(), isSeparator);
    if (last == wide.rend()) return fail(invalidArgument(context("not an absolute path:", path)));
    std::size_t cut = static_cast<std::size_t>(wide.rend() - last) - 1;
    std::wstring parent = wide.substr(0, cut);
    std::wstring name = wide.substr(cut + 1);
    // A drive's root keeps its separator: "C:" alone names the drive's current directory.
    if (parent.empty() || parent.back() == L':') parent = wide.substr(0, cut + 1);
    if (name.empty()) return fail(invalidArgument(context("no name in", path)));
    Handle dir(CreateFileW(parent.c_str(), walkAccess, shareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return fail(lastError(context("open", path)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(dir.get(), &info)) {
      return fail(lastError(context("GetFileInformationByHandle", path)));
    }
    // As the system answers for a path through a file.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return fail(systemError(context("open", path), ERROR_PATH_NOT_FOUND));
    }
    return Location{.dir = std::move(dir), .name = std::move(name)};
  }

  // The same tests as secure() makes, on the handle that was opened.
  static Result<void> openedOwnerOnly(HANDLE h, WantDirectory want, std::string_view path) {
    if (auto ok = openedAs(h, want, path); !ok) return ok;
    auto user = owner();
    if (!user) return fail(user.error());
    Local<PSECURITY_DESCRIPTOR> sd;
    DWORD status =
        GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, sd.out());
    if (status != ERROR_SUCCESS) return fail(systemError(context("GetSecurityInfo", path), status));
    return ownerOnly(sd.get(), user->get(), path);
  }

  std::string anchor_;
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<FileSystem> systemFileSystem() {
  return std::make_unique<windows::Win32FileSystem>();
}

}  // namespace corvendale::platform
