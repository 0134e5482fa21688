#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace corvendale::testing {

// Every call that the file-system seam and its open files take.
enum class op {
  makeDir,
  create,
  secure,
  readSecure,
  write,
  flush,
  close,
  lock,
  rename,
  removeFile,
  removeDir,
};

// Forwards every call to a real file system, records it, and fails the calls it was told to
// fail: a failed call returns the given error without reaching the real one (an injected close
// still closes the real file, so nothing leaks). Calls on an open file record the file's path.
//
//   testing::faulty_file_system files(*real);
//   files.failOn(testing::op::rename, 1, someError);           // the first rename fails
//   files.failOn(testing::op::write, 2, someError, "oauth.json");  // the second write to a
//                                                                  // path ending so
class faulty_file_system final : public platform::file_system {
 public:
  struct call {
    op kind;
    std::string path;  // for rename, the target
  };

  explicit faulty_file_system(platform::file_system& real) : real_(real) {}

  // The nth call (counting from 1) of that kind made from now on, among those whose path ends
  // with pathSuffix, fails with e. Several rules may stand at once; each counts for itself.
  void failOn(op kind, int nth, error e, std::string pathSuffix = {});
  // Every such call fails from now on.
  void failAlways(op kind, error e, std::string pathSuffix = {});

  const std::vector<call>& calls() const { return calls_; }
  // How many calls of that kind were made (failed ones included).
  int count(op kind) const;

  result<void> makeDir(std::string_view path) override;
  result<std::unique_ptr<platform::file>> create(std::string_view path,
                                                 platform::exclusive mode) override;
  result<void> secure(std::string_view path, platform::wantDirectory want) override;
  result<std::string> readSecure(std::string_view path) override;
  result<void> rename(std::string_view from, std::string_view to) override;
  result<void> removeFile(std::string_view path) override;
  result<void> removeDir(std::string_view path) override;

  // Records the call and returns the injected error, if one is due. For the open files too.
  std::optional<error> enter(op kind, std::string_view path);

 private:
  struct rule {
    op kind;
    int nth;  // 0: every matching call
    error failure;
    std::string suffix;
    int seen = 0;
  };
  platform::file_system& real_;
  std::vector<call> calls_;
  std::vector<rule> rules_;
};

}  // namespace corvendale::testing
