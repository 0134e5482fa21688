// The trace on Windows: lines appended to a file created with the owner-only descriptor, opened
// at the first line.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/security.h"
#include "platform/windows/win32.h"

namespace corvendale::platform {

namespace {

// A path as Windows resolves it: made full ("/" and ".." resolved, trailing separators and dots
// dropped). None when it cannot be.
std::optional<std::wstring> fullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return out;
}

// True when a trace at this path would be the state directory or a file below it: its lines
// would be appended to config.json or a record. Names compare without regard to case, as the
// file system does.
bool insideStateDirectory(const std::wstring& path, const std::string& stateDir) {
  auto state = windows::widen(stateDir);
  if (!state) return false;
  auto where = fullPath(path);
  auto dir = fullPath(*state);
  if (!where || !dir || where->size() < dir->size()) return false;
  int length = static_cast<int>(dir->size());
  if (CompareStringOrdinal(where->data(), length, dir->data(), length, TRUE) != CSTR_EQUAL) {
    return false;
  }
  return where->size() == dir->size() || (*where)[dir->size()] == L'\\';
}

class TraceFile final : public Trace {
 public:
  TraceFile(std::string path, std::string stateDir)
      : path_(std::move(path)), stateDir_(std::move(stateDir)) {}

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
  // Append-only access (FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end),
  // the owner-only descriptor for a file this call creates, and a link opened as itself and then
  // refused, as is anything but a file on a disk.
  bool open() {
    if (file_) return true;
    if (failed_) return false;
    failed_ = true;
    auto wide = windows::widen(path_);
    if (!wide || insideStateDirectory(*wide, stateDir_)) return false;
    auto sa = windows::attrs();
    if (!sa) return false;
    windows::Handle h(CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, sa->get(), OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return false;
    }
    file_ = std::move(h);
    pid_ = static_cast<std::int64_t>(GetCurrentProcessId());
    failed_ = false;
    return true;
  }

  std::string path_;
  std::string stateDir_;
  windows::Handle file_;
  std::int64_t pid_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir) {
  auto where = env.variable("CORVENDALE_TRACE");
  if (!where || where->empty() || !path::isAbsolute(*where)) return nullptr;
  return std::make_unique<TraceFile>(std::move(*where), std::string(stateDir));
}

}  // namespace corvendale::platform
