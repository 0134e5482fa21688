#pragma once

#include <memory>
#include <string>
#include <string_view>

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
  // handle of the same process is refused as well.
  virtual Result<void> lock() = 0;
};

// The owner-only primitives of the state directory. All paths are absolute and clean. Every
// system error is returned with its kind: ErrorKind::notFound, ErrorKind::alreadyExists,
// ErrorKind::permissionDenied (every policy refusal, text "permission denied"),
// ErrorKind::invalidArgument (a path the system cannot take, such as one with a NUL), else
// ErrorKind::other.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Names the state directory. Every later path below it is then reached without following a
  // link at or below it, so that a link swapped in after the checks is refused (as
  // ErrorKind::permissionDenied) instead of being followed; the path above it may hold links. An
  // implementation whose system offers no such walk ignores it.
  virtual void anchor(std::string_view /*directory*/) {}

  // Creates an owner-only directory. An existing path (of any type) gives ErrorKind::alreadyExists.
  virtual Result<void> makeDir(std::string_view path) = 0;

  // Creates an owner-only file, or (Exclusive::no) opens an existing one as it is. A link is
  // never followed. An existing path with Exclusive::yes gives ErrorKind::alreadyExists.
  virtual Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) = 0;

  // Accepts an existing path only when it is of the wanted type, is no link, belongs to the
  // current user and grants access to that user alone. A missing path gives ErrorKind::notFound
  // unchanged; every refusal ErrorKind::permissionDenied.
  virtual Result<void> secure(std::string_view path, WantDirectory want) = 0;

  // Reads a whole file that passes secure(), checking the opened handle again so that a swap
  // between check and open is refused. A missing file gives ErrorKind::notFound.
  virtual Result<std::string> readSecure(std::string_view path) = 0;

  // Moves from over to, replacing it in one step, and makes the rename durable.
  virtual Result<void> rename(std::string_view from, std::string_view to) = 0;

  // Deletes a file; a missing file gives ErrorKind::notFound.
  virtual Result<void> removeFile(std::string_view path) = 0;

  // Deletes an empty directory; a missing one gives ErrorKind::notFound.
  virtual Result<void> removeDir(std::string_view path) = 0;
};

}  // namespace corvendale::platform
