#pragma once

#include <string>

namespace corvendale::testkit {

// A fresh owner-only directory under the system's temporary directory, removed with everything
// in it when the object goes. Its path is resolved (no links), as the state directory's is.
// (POSIX: temp_dir.cpp; Windows: temp_dir_windows.cpp.)
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace corvendale::testkit
