// The file system of the state directory on Windows: owner-only descriptors, no reparse points.

#include "platform/windows/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "platform/file_system.h"
#include "platform/system.h"

namespace corvendale::platform::windows {

namespace {

std::string context(std::string_view operation, std::string_view path) {
  std::string out(operation);
  out += ' ';
  out += path;
  return out;
}

// The owner and DACL tests, on a descriptor read from a path or from an open handle.
Result<void> ownerOnly(PSECURITY_DESCRIPTOR sd, PSID user, std::string_view path) {
  PSID fileOwner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &fileOwner, &defaulted)) {
    return fail(lastError(context("GetSecurityDescriptorOwner", path)));
  }
  // A descriptor without an owner cannot show that the file is the user's.
  if (fileOwner == nullptr || !EqualSid(fileOwner, user)) {
    return fail(permissionDenied(context("owner of", path)));
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return fail(lastError(context("GetSecurityDescriptorDacl", path)));
  }
  if (!present) return fail(systemError(context("access list of", path), ERROR_OBJECT_NOT_FOUND));
  // A null DACL grants everyone everything.
  if (dacl == nullptr || dacl->AceCount != 1) {
    return fail(permissionDenied(context("access list of", path)));
  }
  void* ace = nullptr;
  if (!GetAce(dacl, 0, &ace)) return fail(lastError(context("GetAce", path)));
  if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
    return fail(permissionDenied(context("access list of", path)));
  }
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) {
    return fail(permissionDenied(context("access list of", path)));
  }
  return {};
}

Result<void> attributesWanted(DWORD attributes, WantDirectory want, std::string_view path) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return fail(permissionDenied(context("link", path)));
  bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDirectory != (want == WantDirectory::yes)) {
    return fail(permissionDenied(context("type of", path)));
  }
  return {};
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

class Win32FileSystem final : public FileSystem {
 public:
  Result<void> makeDir(std::string_view path) override {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    auto sa = attrs();
    if (!sa) return fail(sa.error());
    if (!CreateDirectoryW(wide->c_str(), sa->get())) {
      return fail(lastError(context("CreateDirectoryW", path)));
    }
    return {};
  }

  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    auto sa = attrs();
    if (!sa) return fail(sa.error());
    Handle h(CreateFileW(
        wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, sa->get(),
        mode == Exclusive::yes ? CREATE_NEW : OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(lastError(context("CreateFileW", path)));
    return std::unique_ptr<File>(std::make_unique<Win32File>(std::move(h), std::string(path)));
  }

  Result<void> secure(std::string_view path, WantDirectory want) override {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return fail(lastError(context("GetFileAttributesW", path)));
    }
    if (auto ok = attributesWanted(attributes, want, path); !ok) return ok;
    auto user = owner();
    if (!user) return fail(user.error());
    Local<PSECURITY_DESCRIPTOR> sd;
    DWORD status = GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, sd.out());
    if (status != ERROR_SUCCESS) {
      return fail(systemError(context("GetNamedSecurityInfoW", path), status));
    }
    return ownerOnly(sd.get(), user->get(), path);
  }

  Result<std::string> readSecure(std::string_view path) override {
    if (auto ok = secure(path, WantDirectory::no); !ok) return fail(ok.error());
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    Handle h(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(lastError(context("CreateFileW", path)));
    if (auto ok = openedOwnerOnly(h.get(), path); !ok) return fail(ok.error());
    std::string out;
    // The whole file in one buffer made big enough at once, not grown by doubling.
    if (LARGE_INTEGER size{}; GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 &&
                              static_cast<unsigned long long>(size.QuadPart) < (1ull << 31)) {
      out.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) {
        return fail(lastError(context("ReadFile", path)));
      }
      if (got == 0) break;
      out.append(buffer, got);
    }
    if (auto closed = h.close(); !closed)
      return fail(Error::wrap(std::string(path), closed.error()));
    return out;
  }

  Result<void> rename(std::string_view from, std::string_view to) override {
    auto wideFrom = widen(from);
    if (!wideFrom) return fail(wideFrom.error());
    auto wideTo = widen(to);
    if (!wideTo) return fail(wideTo.error());
    if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return fail(lastError(context("MoveFileExW", to)));
    }
    return {};
  }

  Result<void> removeFile(std::string_view path) override {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    if (!DeleteFileW(wide->c_str())) return fail(lastError(context("DeleteFileW", path)));
    return {};
  }

  Result<void> removeDir(std::string_view path) override {
    auto wide = widen(path);
    if (!wide) return fail(wide.error());
    if (!RemoveDirectoryW(wide->c_str())) return fail(lastError(context("RemoveDirectoryW", path)));
    return {};
  }

 private:
  // The same tests on the handle that was opened, so that a swap of the path between the check
  // and the open is refused.
  static Result<void> openedOwnerOnly(HANDLE h, std::string_view path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      return fail(lastError(context("GetFileInformationByHandle", path)));
    }
    if (auto ok = attributesWanted(info.dwFileAttributes, WantDirectory::no, path); !ok) return ok;
    auto user = owner();
    if (!user) return fail(user.error());
    Local<PSECURITY_DESCRIPTOR> sd;
    DWORD status =
        GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, sd.out());
    if (status != ERROR_SUCCESS) return fail(systemError(context("GetSecurityInfo", path), status));
    return ownerOnly(sd.get(), user->get(), path);
  }
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<FileSystem> systemFileSystem() {
  return std::make_unique<windows::Win32FileSystem>();
}

}  // namespace corvendale::platform
