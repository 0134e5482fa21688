/*
 * Looks up three native calls in ntdll by name and wraps the create among them in an open relative
 * to a held directory handle. The lookup runs once and later callers share its table, which
 * openRelative takes by reference, so native() has to be checked for null first.
 */
#include "platform/windows/native.h"

namespace corvendale::platform::windows {

namespace {

template <class F>
F lookUp(HMODULE module, const char* name) {
  // Through void(*)(), the one function type that any other converts to without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

const NativeCalls* native() {
  static const NativeCalls calls = [] {
    NativeCalls c;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll != nullptr) {
      c.createFile = lookUp<NativeCalls::CreateFileCall>(ntdll, "NtCreateFile");
      c.setInformation = lookUp<NativeCalls::SetInformationCall>(ntdll, "NtSetInformationFile");
      c.win32Error = lookUp<NativeCalls::ToWin32Call>(ntdll, "RtlNtStatusToDosError");
    }
    return c;
  }();
  // One missing export fails the whole table, so a non-null result means that all three pointers
  // can be called.
  if (calls.createFile == nullptr || calls.setInformation == nullptr ||
      calls.win32Error == nullptr) {
    return nullptr;
  }
  return &calls;
}

NTSTATUS openRelative(const NativeCalls& nt, HANDLE dir, const std::wstring& name,
                      const OpenRequest& r, Handle& opened) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<PWSTR>(name.c_str());
  // Counted in bytes without the terminator: "abc" gives 6. Past 65535 the cast would wrap and cut
  // the name short.
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = dir;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  attributes.SecurityDescriptor = r.descriptor;
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE in the access mask, or the create is refused.
  NTSTATUS status =
      nt.createFile(&handle, r.access | SYNCHRONIZE, &attributes, &io, nullptr,
                    FILE_ATTRIBUTE_NORMAL, r.share, r.disposition,
                    r.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Success codes are the non-negative ones; on failure opened keeps what it held.
  if (status >= 0) opened = Handle(handle);
  return status;
}

}  // namespace corvendale::platform::windows
