#pragma once

#include <memory>
#include <string>

namespace corvendale::testkit {

// Another process that takes the lock on a file, as another run would (the lock of the file
// system seam: byte 0, length 1), and holds it until this object goes. POSIX forks
// (lock_holder_posix.cpp); Windows starts the test program itself again
// (lock_holder_windows.cpp).
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the other process holds the lock now.
  bool locked() const { return locked_; }
  // Lets the lock go and waits for the other process to end.
  void release();

 private:
  struct Process;
  std::unique_ptr<Process> p_;
  bool locked_ = false;
};

}  // namespace corvendale::testkit
