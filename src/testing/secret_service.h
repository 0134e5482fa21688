#pragma once

#include <string>

#include <gtest/gtest.h>

namespace corvendale::testkit {

// Whether this process can talk to a private Secret Service, and why not.
struct KeyringSession {
  bool ready = false;
  bool unavailable = false;  // no daemon to start here: the test is skipped, not failed
  std::string why;
};

// Puts this process on a private Secret Service, never the one of the session it was started
// from: the one of scripts/with-keyring.sh when the process runs inside it (CORVENDALE_PRIVATE_BUS
// names the bus of DBUS_SESSION_BUS_ADDRESS), else one started here on first use through the same
// script, a session bus and gnome-keyring-daemon in a throwaway directory, which ends when this
// process ends. The first call decides; later calls return the same answer. On Windows the
// credential store is the Credential Manager of the user who runs the tests (under Wine, the
// throwaway prefix's), always there: the tests name their entries by fresh identifiers and
// remove them (secret_service_windows.cpp).
const KeyringSession& privateSecretService();

}  // namespace corvendale::testkit

// Tests of the real Secret Service begin with this: they run against a private one, are skipped
// where none can be started (the daemon is not installed), and fail when one should start and
// does not.
#define CORVENDALE_REQUIRE_PRIVATE_KEYRING()                                      \
  do {                                                                            \
    const auto& session_ = ::corvendale::testkit::privateSecretService();         \
    if (session_.unavailable) GTEST_SKIP() << session_.why;                       \
    if (!session_.ready) FAIL() << "no private Secret Service: " << session_.why; \
  } while (false)
