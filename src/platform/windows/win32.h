#pragma once

// Shared by the Win32 implementations of the platform seams; not part of any seam.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform::windows {

// The one translator of Win32 error codes: the system's message under the context, with the
// kind the rest of the program acts on (not found, already exists, access denied, a path the
// system cannot take, else other).
Error systemError(std::string_view context, DWORD code);
// systemError of GetLastError().
Error lastError(std::string_view context);

// UTF-8 to UTF-16 for the system. Text with a NUL, or that is no valid UTF-8, gives
// ErrorKind::invalidArgument before any system call sees it.
Result<std::wstring> widen(std::string_view utf8);
// UTF-16 from the system to UTF-8. An unpaired surrogate becomes the three bytes of its own
// value, which are no UTF-8, so that such a name is refused wherever text is checked (widen, a
// project key) instead of turning into another name, as U+FFFD would.
std::string narrow(std::wstring_view utf16);

// An owned kernel handle, closed once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes the handle; the result of CloseHandle, success when none was held.
  Result<void> close();

 private:
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;
};

// Memory the system handed out with LocalAlloc, freed with LocalFree.
template <class T>
class Local {
 public:
  Local() = default;
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() {
    if (p_ != nullptr) LocalFree(reinterpret_cast<HLOCAL>(p_));
  }
  T get() const { return p_; }
  T* out() { return &p_; }

 private:
  T p_ = nullptr;
};

}  // namespace corvendale::platform::windows
