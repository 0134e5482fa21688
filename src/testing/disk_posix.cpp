/*
 * Changes and reads permissions through plain POSIX calls, so that tests can widen, restore and
 * compare them. The openTo functions go through addMode, which only adds bits, while
 * restoreOwnerOnly sets the whole mode anew. A failed ASSERT returns from its own function only,
 * so the caller runs on with the test already marked as failed.
 */
#include "testing/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace corvendale::testkit::disk {

namespace {

void addMode(const std::string& path, mode_t bits) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Each read bit brings its search bit on a directory, since names alone do not let anyone reach
  // what is inside. With S_IROTH, a directory's 0700 becomes 0705 and a file's 0600 becomes 0604.
  if (S_ISDIR(st.st_mode)) bits |= (bits & S_IRGRP ? S_IXGRP : 0) | (bits & S_IROTH ? S_IXOTH : 0);
  ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | bits), 0) << path;
}

}  // namespace

void writeOwnerOnly(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // The mode given to open counts only on creation; a file that was already there keeps its old
  // one until this call.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

void openToOthers(const std::string& path) {
  addMode(path, S_IROTH);
}

bool openToGroup(const std::string& path) {
  addMode(path, S_IRGRP);
  return true;
}

bool linkToFile(const std::string& link, const std::string& target) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool exactlyOwnerOnly(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (S_ISDIR(st.st_mode)) return (st.st_mode & 07777) == 0700;
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600;
}

void restoreOwnerOnly(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600), 0) << path;
}

std::string accessOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool linkToDirectory(const std::string& link, const std::string& target) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool giveToAnotherOwner(const std::string& path) {
  return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
}

bool addEntryForAnother(const std::string& path) {
  // With an ACL the group bits of the mode show the mask, so an empty mask keeps 0600 reading as
  // 0600 although the entry exists.
  std::string cmd = "setfacl -m u:65534:r,m::--- '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

void makeDirectory(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

}  // namespace corvendale::testkit::disk
