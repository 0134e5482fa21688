/*
 * Creates a uniquely named directory with mkdtemp and deletes the tree on destruction; when
 * creation fails the constructor throws, so no destructor runs.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace corvendale::testkit {

TempDir::TempDir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (std::filesystem::canonical(base) / "corvendale-XXXXXX").string();
  // mkdtemp makes the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave entries without write permission; give the owner access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only at the next increment, so access given here comes in
    // time. Links are passed over because permissions would change their targets, possibly outside
    // the tree.
    if (it->is_directory() && !it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace corvendale::testkit
