#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace corvendale::testkit {

// Every call that the file-system seam and its open files take.
enum class Op {
  makeDir,
  create,
  secure,
  readSecure,
  write,
  flush,
  close,
  lock,
  inPlace,
  list,
  rename,
  removeFile,
  removeDir,
  syncDirectory,
};

// Forwards every call to a real file system, records it, and fails the calls it was told to
// fail: a failed call returns the given error without reaching the real one (an injected close
// still closes the real file, so nothing leaks). Calls on an open file record the file's path.
//
//   testkit::FaultyFileSystem files(*real);
//   files.failOn(testkit::Op::rename, 1, someError);           // the first rename fails
//   files.failOn(testkit::Op::write, 2, someError, "oauth.json");  // the second write to a
//                                                                  // path ending so
class FaultyFileSystem final : public platform::FileSystem {
 public:
  struct Call {
    Op kind;
    std::string path;  // for rename, the target
  };

  explicit FaultyFileSystem(platform::FileSystem& real) : real_(real) {}

  // The nth call (counting from 1) of that kind made from now on, among those whose path ends
  // with pathSuffix, fails with e. Several rules may stand at once; each counts for itself.
  void failOn(Op kind, int nth, Error e, std::string pathSuffix = {});
  // Every such call fails from now on.
  void failAlways(Op kind, Error e, std::string pathSuffix = {});

  const std::vector<Call>& calls() const { return calls_; }
  // How many calls of that kind were made (failed ones included).
  int count(Op kind) const;

  Result<void> makeDir(std::string_view path) override;
  Result<std::unique_ptr<platform::File>> create(std::string_view path,
                                                 platform::Exclusive mode) override;
  Result<void> secure(std::string_view path, platform::WantDirectory want) override;
  Result<std::string> readSecure(std::string_view path, std::size_t limit) override;
  Result<std::vector<std::string>> list(std::string_view path) override;
  Result<void> rename(std::string_view from, std::string_view to) override;
  Result<void> removeFile(std::string_view path) override;
  Result<void> removeDir(std::string_view path) override;
  Result<void> syncDirectory(std::string_view path) override;

  // Records the call and returns the injected error, if one is due. For the open files too.
  std::optional<Error> enter(Op kind, std::string_view path);

 private:
  struct Rule {
    Op kind;
    int nth;  // 0: every matching call
    Error failure;
    std::string suffix;
    int seen = 0;
  };
  platform::FileSystem& real_;
  std::vector<Call> calls_;
  std::vector<Rule> rules_;
};

}  // namespace corvendale::testkit
