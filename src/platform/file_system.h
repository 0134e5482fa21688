#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvendale::platform {

enum class Exclusive { no, yes };
enum class WantDirectory { no, yes };

// An open file. The owner closes it; destruction closes it too when close() was not called,
// which releases a lock held through it.
class File {
 public:
  virtual ~File() = default;
  // Writes every byte or fails.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Flushes the file's data to the disk (fsync, FlushFileBuffers).
  virtual Result<void> flush() = 0;
  // Closes the handle; a second call does nothing and succeeds.
  virtual Result<void> close() = 0;
  // Exclusive lock on byte 0, length 1; never waits. Released by closing the file. A second
  // handle of the same process is refused as well. The lock is refused too when the file is no
  // longer the one at its path (see inPlace()), since another run would lock that one.
  virtual Result<void> lock() = 0;
  // Succeeds while the file is still the one at the path it was opened by; fails (ErrorKind::other)
  // once that path was deleted or given to another file. Where an open file can be neither
  // deleted nor moved (Windows, without delete sharing) it always succeeds.
  virtual Result<void> inPlace() { return {}; }
};

// The owner-only primitives of the state directory. All paths are absolute and clean. Every
// system error is returned with its kind: ErrorKind::notFound, ErrorKind::alreadyExists,
// ErrorKind::permissionDenied (every policy refusal, its text saying what would make the path
// right, platform/refusal.h), ErrorKind::invalidArgument (a path the system cannot take, such as
// one with a NUL), else ErrorKind::other.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Names the state directory. Every later path below it is then reached without following a
  // link at or below it, so that a link swapped in after the checks is refused (as
  // ErrorKind::permissionDenied) instead of being followed; the path above it may hold links. Once
  // secure() of the directory itself has passed, the directory it checked is held open, and
  // every later path below it is reached through that one for the life of the file system, so
  // that a directory put at its path meanwhile is never used. An implementation whose system
  // offers no such walk ignores it.
  virtual void anchor(std::string_view /*directory*/) {}

  // Creates a directory and makes it exactly owner-only (whatever the umask or an inherited
  // access list would have given it) before anything is put in it. An existing path (of any
  // type) gives ErrorKind::alreadyExists.
  virtual Result<void> makeDir(std::string_view path) = 0;

  // Creates an owner-only file (exactly, as makeDir), or (Exclusive::no) opens an existing one
  // as it is. A link is never followed. An existing path with Exclusive::yes gives
  // ErrorKind::alreadyExists.
  virtual Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) = 0;

  // Accepts an existing path only when it is of the wanted type, is no link, belongs to the
  // current user and grants access to that user alone. A missing path gives ErrorKind::notFound
  // unchanged; every refusal ErrorKind::permissionDenied.
  virtual Result<void> secure(std::string_view path, WantDirectory want) = 0;

  // Reads a whole file that passes secure()'s tests, made on the opened handle itself so that
  // no swap between a check and the open can matter; a file larger than limit bytes is refused
  // (ErrorKind::other) before it is read. A missing file gives ErrorKind::notFound.
  virtual Result<std::string> readSecure(std::string_view path, std::size_t limit) = 0;

  // The names in a directory (without "." and ".."), in no particular order. A link is not
  // followed.
  virtual Result<std::vector<std::string>> list(std::string_view path) = 0;

  // Moves from over to, replacing it in one step, and makes the rename durable.
  virtual Result<void> rename(std::string_view from, std::string_view to) = 0;

  // Makes the entries of a directory durable: a directory just made in it (whose own entries,
  // flushed, are otherwise lost with it in a power cut on a file system that does not order its
  // metadata) or anything else just added or removed there survives a power cut from then on.
  // A file system that writes its directories' changes in order (NTFS, through its journal) has
  // nothing more to do.
  virtual Result<void> syncDirectory(std::string_view /*path*/) { return {}; }

  // Deletes a file; a missing file gives ErrorKind::notFound.
  virtual Result<void> removeFile(std::string_view path) = 0;

  // Deletes an empty directory; a missing one gives ErrorKind::notFound.
  virtual Result<void> removeDir(std::string_view path) = 0;
};

}  // namespace corvendale::platform
