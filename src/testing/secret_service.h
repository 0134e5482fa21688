#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

// Tests of the real Secret Service run only inside scripts/with-keyring.sh, which starts a
// private session bus and keyring, so that no test ever touches a user's own keyring. There they
// must pass: a missing bus fails them. Run by hand outside it, they are skipped.
#define CORVENDALE_REQUIRE_PRIVATE_KEYRING()                                                       \
  do {                                                                                             \
    const char* bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS");                                    \
    if (std::getenv("CORVENDALE_KEYRING_READY") == nullptr) {                                      \
      GTEST_SKIP() << "no private keyring: run the tests under scripts/with-keyring.sh";           \
    }                                                                                              \
    if (bus_ == nullptr || *bus_ == '\0') FAIL() << "scripts/with-keyring.sh gave no session bus"; \
  } while (false)
