#include "testing/secret_service.h"

namespace corvendale::testkit {

// The Credential Manager needs nothing started: the tests of the real store always run.
const KeyringSession& privateSecretService() {
  static const KeyringSession session{.ready = true};
  return session;
}

}  // namespace corvendale::testkit
