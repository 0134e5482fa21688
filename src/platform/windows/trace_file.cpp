// The trace on Windows: lines appended to a file created with the owner-only descriptor, opened
// at the first line.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/native.h"
#include "platform/windows/security.h"
#include "platform/windows/win32.h"

namespace corvendale::platform {

namespace {

using windows::Handle;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A directory or file by what it is: its volume and its file id, whatever name reached it.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A directory by its path, links and junctions followed (reparse says otherwise), for looking at.
Handle openDirectory(const std::wstring& path, bool reparse = false) {
  return Handle(CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, shareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr));
}

// The path the system gives an open object: drive letters of SUBST, junctions, short names,
// "\\?\" and "\\.\" all resolved.
std::optional<std::wstring> finalPath(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      while (out.size() > 1 && out.back() == L'\\') out.pop_back();
      return out;
    }
    out.resize(n + 1);
  }
  return std::nullopt;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The state directory by identity: itself and every directory below it that the command makes
// (the kind directories and each record's), its final path, and its parent, where its own name
// must not be taken.
struct StateIdentities {
  std::vector<Identity> inside;
  std::optional<std::wstring> path;
  std::optional<Identity> parent;
  std::wstring name;

  bool contains(const Identity& id) const {
    return std::find(inside.begin(), inside.end(), id) != inside.end();
  }
};

StateIdentities stateIdentities(const std::wstring& stateDir) {
  StateIdentities out;
  auto slash = stateDir.find_last_of(L"\\/");
  out.name = stateDir.substr(slash + 1);
  if (Handle parent = openDirectory(stateDir.substr(0, slash + 1)))
    out.parent = identityOf(parent.get());
  Handle state = openDirectory(stateDir, true);
  if (!state) return out;  // not made yet: nothing below it can exist either
  if (auto id = identityOf(state.get())) out.inside.push_back(*id);
  out.path = finalPath(state.get());
  for (const wchar_t* kind : {L"attempts", L"connections"}) {
    const std::wstring kindDir = stateDir + L"\\" + kind;
    Handle d = openDirectory(kindDir, true);
    if (!d) continue;
    if (auto id = identityOf(d.get())) out.inside.push_back(*id);
    WIN32_FIND_DATAW entry{};
    HANDLE found = FindFirstFileW((kindDir + L"\\*").c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring_view n = entry.cFileName;
      if (n == L"." || n == L".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        continue;
      }
      if (Handle r = openDirectory(kindDir + L"\\" + entry.cFileName, true)) {
        if (auto id = identityOf(r.get())) out.inside.push_back(*id);
      }
    } while (FindNextFileW(found, &entry));
    FindClose(found);
  }
  return out;
}

// True when a file named name in the open directory dir would be the state directory or lie
// inside it: its lines would be appended to config.json or a record. Judged by what was opened
// (its identity, and the identities of the directories above its final path), never by how the
// path spelled it.
bool insideStateDirectory(HANDLE dir, const std::wstring& name, const std::string& stateDir) {
  if (name.empty() || name == L"." || name == L"..") return true;  // a directory, never a file
  auto stateWide = windows::widen(stateDir);
  auto here = identityOf(dir);
  auto where = finalPath(dir);
  if (!stateWide || !here || !where) return true;
  const StateIdentities state = stateIdentities(*stateWide);
  if (state.parent && *here == *state.parent && sameName(name, state.name)) return true;
  if (state.path && where->size() >= state.path->size() &&
      sameName(std::wstring_view(*where).substr(0, state.path->size()), *state.path) &&
      (where->size() == state.path->size() || (*where)[state.path->size()] == L'\\')) {
    return true;
  }
  for (std::wstring up = *where;;) {
    if (state.contains(*here)) return true;
    auto cut = up.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 7) return false;  // past "\\?\C:\" there is no more
    up.resize(cut);
    Handle above = openDirectory(up + L"\\");
    if (!above) return false;
    here = identityOf(above.get());
    if (!here) return true;
  }
}

// Whether a name of the path (between "\\" or "/") is name.
bool spells(std::wstring_view path, std::wstring_view name) {
  while (!path.empty()) {
    auto cut = path.find_first_of(L"\\/");
    if (sameName(path.substr(0, cut), name)) return true;
    if (cut == std::wstring_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return false;
}

// Makes or opens the trace file name in the directory that dir holds, relative to that handle:
// by its whole path it would be resolved anew (native.h).
Handle createIn(HANDLE dir, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor) {
  const windows::NativeCalls* nt = windows::native();
  if (nt == nullptr || !windows::fitsNative(name)) return Handle();
  Handle opened;
  NTSTATUS status = windows::openRelative(*nt, dir, name,
                                          {.access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                           .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           .disposition = FILE_OPEN_IF,
                                           .options = FILE_NON_DIRECTORY_FILE,
                                           .descriptor = descriptor},
                                          opened);
  if (status < 0) return Handle();
  return opened;
}

class TraceFile final : public Trace {
 public:
  TraceFile(std::string path, std::string stateDir, std::string everyNamed)
      : path_(std::move(path)),
        stateDir_(std::move(stateDir)),
        everyNamed_(std::move(everyNamed)) {}

  bool enabled() const override { return !failed_; }

  void line(std::string_view text) override {
    if (!open()) return;
    std::string out = traceLine(std::chrono::system_clock::now(), pid_, text);
    std::string_view rest = out;
    while (!rest.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
      DWORD written = 0;
      if (!WriteFile(file_.get(), rest.data(), chunk, &written, nullptr) || written == 0) {
        file_ = windows::Handle();
        failed_ = true;
        return;
      }
      rest.remove_prefix(written);
    }
  }

 private:
  // The directory is opened first (links and junctions of its path followed) and judged by what
  // was opened; the file is then made or opened in that very directory, so that a junction
  // swapped in meanwhile changes nothing. Append-only access (FILE_APPEND_DATA without
  // FILE_WRITE_DATA: every write goes to the end), the owner-only descriptor for a file this call
  // creates, and a link opened as itself and then refused, as is anything but a file on a disk
  // with a single name: another name of a file may be one of config.json or a record. A last
  // name with a ":" names a stream of a file (".qocorvendale:log" would make a file where the
  // state directory belongs), so it is never opened. With everyNamed, a path that names such a
  // directory, or whose opened directory lies in one by its final path, is never opened either.
  bool open() {
    if (file_) return true;
    if (failed_) return false;
    failed_ = true;
    auto wide = windows::widen(path_);
    if (!wide) return false;
    auto slash = wide->find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    const std::wstring name = wide->substr(slash + 1);
    if (name.find(L':') != std::wstring::npos) return false;
    std::optional<std::wstring> everyNamed;
    if (!everyNamed_.empty()) {
      auto widened = windows::widen(everyNamed_);
      if (!widened || spells(*wide, *widened)) return false;
      everyNamed = std::move(*widened);
    }
    Handle dir = openDirectory(wide->substr(0, slash + 1));
    if (!dir || insideStateDirectory(dir.get(), name, stateDir_)) return false;
    if (everyNamed) {
      auto where = finalPath(dir.get());
      if (!where || spells(*where, *everyNamed)) return false;
    }
    auto sa = windows::attrs();
    if (!sa) return false;
    Handle h = createIn(dir.get(), name, sa->descriptor());
    if (!h) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      return false;
    }
    file_ = std::move(h);
    pid_ = static_cast<std::int64_t>(GetCurrentProcessId());
    failed_ = false;
    return true;
  }

  std::string path_;
  std::string stateDir_;
  std::string everyNamed_;
  windows::Handle file_;
  std::int64_t pid_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir,
                                   std::string_view everyNamed) {
  auto where = env.variable("CORVENDALE_TRACE");
  if (!where || where->empty() || !path::isAbsolute(*where)) return nullptr;
  return std::make_unique<TraceFile>(std::move(*where), std::string(stateDir),
                                     std::string(everyNamed));
}

}  // namespace corvendale::platform
