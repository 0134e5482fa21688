#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform {

// The operating system's credential store ("keyring"): generic credentials of the current user,
// one per target name. The store's client library is loaded on first use. No call prompts the
// user, and every call is bounded in time; a store that cannot be reached, or stays locked, is
// an error (never a fall-back to anything else).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Writes (or replaces) the credential of the target with these exact bytes.
  virtual Result<void> write(std::string_view target, std::string_view user,
                             std::string_view blob) = 0;
  // The stored bytes; a missing credential gives ErrorKind::notFound.
  virtual Result<std::string> read(std::string_view target) = 0;
  // Deletes the credential; a missing one gives ErrorKind::notFound.
  virtual Result<void> remove(std::string_view target) = 0;
  // Deletes a credential that this run has just written and cannot keep, as remove() does, but
  // with a time limit of its own: it asks the store again even when the run's earlier calls have
  // used up their time, since nothing else will name that fresh secret once the run gives up.
  virtual Result<void> undoWrite(std::string_view target) { return remove(target); }
  // True once the run's calls have used up their time (one got no answer within its limit, or
  // all of them together took the run's whole time), after which every further call but
  // undoWrite fails at once: a caller with more records to touch leaves them for a later run.
  virtual bool outOfTime() const { return false; }
};

}  // namespace corvendale::platform
