#pragma once

// The owner-only security of the state directory on Windows: who the user is and the
// descriptor that every directory and file of the state directory is created with.

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/windows/win32.h"

namespace corvendale::platform::windows {

// The current user's SID, as the token reported it.
class Sid {
 public:
  explicit Sid(std::vector<std::byte> tokenUser) : buffer_(std::move(tokenUser)) {}
  PSID get() const;

 private:
  std::vector<std::byte> buffer_;  // a TOKEN_USER record and the SID it points into
};

// A SECURITY_ATTRIBUTES record (no handle inheritance) over a self-relative descriptor that
// this object owns.
class SecurityAttributes {
 public:
  explicit SecurityAttributes(std::vector<std::byte> descriptor)
      : descriptor_(std::move(descriptor)) {}
  SECURITY_ATTRIBUTES* get();
  PSECURITY_DESCRIPTOR descriptor() { return descriptor_.data(); }

 private:
  std::vector<std::byte> descriptor_;
  SECURITY_ATTRIBUTES sa_{};
};

// The TokenUser SID of the process token, read anew on every call; else the system error.
Result<Sid> owner();

// The SID in its string form ("S-1-5-21-...").
Result<std::wstring> sidText(PSID s);

// New attributes holding a new descriptor converted from "O:<sid>D:P(A;;FA;;;<sid>)": the user
// owns the object, no group, no SACL, and a protected DACL with one allow entry of full access
// for the user. Errors of owner() or of the conversion are returned.
Result<SecurityAttributes> attrs();

}  // namespace corvendale::platform::windows
