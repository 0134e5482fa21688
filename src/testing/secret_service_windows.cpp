#include "testing/secret_service.h"

namespace corvendale::testing {

// The Credential Manager needs nothing started: the tests of the real store always run.
const KeyringSession& privateSecretService() {
  static const KeyringSession session{.ready = true};
  return session;
}

}  // namespace corvendale::testing
