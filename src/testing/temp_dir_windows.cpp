/*
 * Creates a randomly named directory through the platform's file system and removes it with direct
 * Win32 calls, depth first, since RemoveDirectoryW takes only empty directories.
 */
#include "testing/temp_dir.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <array>

#include "base/identifier.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/windows/win32.h"

namespace corvendale::testkit {

namespace {

// Removes a tree without following a reparse point in it: a junction or link goes itself.
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + L"\\" + name;
      bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // DeleteFileW refuses read-only files, so the attributes are cleared first. The directory
      // and link flags were taken before this.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (isDirectory && !isLink) {
        removeTree(child);
      } else if (isDirectory) {
        // Removes the link itself and leaves its target's contents alone; recursing would delete
        // files outside the tree.
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search handle must be closed before the directory is removed, as an open one keeps it in
    // place.
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

// Made by the real file system, so that it carries the owner-only descriptor the state directory
// would.
TempDir::TempDir() {
  std::array<wchar_t, MAX_PATH + 1> temp{};
  // n is the length without the terminator, so the view below leaves out the unused rest of the
  // array.
  DWORD n = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  auto rng = platform::systemRandom();
  path_ = platform::path::join(platform::windows::narrow(std::wstring_view(temp.data(), n)),
                               "corvendale-" + platform::randomIdentifier(*rng).substr(0, 16));
  auto made = platform::systemFileSystem()->makeDir(path_);
  // Records a test failure but does not throw: the object exists with path_ set, and later uses of
  // the path meet the missing directory.
  if (!made) ADD_FAILURE() << "temporary directory: " << made.error().text();
}

TempDir::~TempDir() {
  auto wide = platform::windows::widen(path_);
  if (wide) removeTree(*wide);
}

std::string TempDir::operator/(std::string_view name) const {
  return platform::path::join(path_, name);
}

}  // namespace corvendale::testkit
