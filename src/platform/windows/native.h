#pragma once

// The native calls of ntdll that the Win32 file system and the trace share. Win32 opens only by
// whole path, and a path is resolved anew, reparse points and all, on every call; the native
// create opens a name relative to a directory handle that is held, so that what lies above that
// directory (or was put at its path meanwhile) never matters. Not part of any seam.

#include "platform/windows/win32.h"

#include <winternl.h>

#include <string>

namespace corvendale::platform::windows {

struct NativeCalls {
  using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
  using SetInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);
  using ToWin32Call = ULONG(NTAPI*)(NTSTATUS);
  CreateFileCall createFile = nullptr;
  SetInformationCall setInformation = nullptr;
  ToWin32Call win32Error = nullptr;
};

// The calls, looked up once in ntdll, which every process has loaded; null when one is missing.
const NativeCalls* native();

// What one native open asks for.
struct OpenRequest {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;  // FILE_OPEN, FILE_CREATE, FILE_OPEN_IF
  ULONG options;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or 0, and more
  PSECURITY_DESCRIPTOR descriptor = nullptr;  // for an object that is created
};

// Opens name, one component, in the directory that dir holds, for synchronous use; a reparse
// point at name is opened itself, never followed. The status of the native create, with the
// handle in opened when it succeeded. The caller has checked that the calls exist and that name
// fits a UNICODE_STRING (fitsNative).
NTSTATUS openRelative(const NativeCalls& nt, HANDLE dir, const std::wstring& name,
                      const OpenRequest& r, Handle& opened);

// Whether name is short enough for the length of a UNICODE_STRING.
inline bool fitsNative(const std::wstring& name) {
  return name.size() * sizeof(wchar_t) <= 0xFFFF;
}

}  // namespace corvendale::platform::windows
