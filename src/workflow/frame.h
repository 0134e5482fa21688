#pragma once

#include <string>
#include <string_view>

#include "front/output.h"
#include "platform/platform.h"
#include "service/client.h"
#include "state/config.h"

namespace corvendale::workflow {

// What the steps of one run share under the state lock: the configuration read once (every step
// changes this one copy, and every save writes all of it), its store, the state directory, the
// client and the services.
struct frame {
  std::string_view stateDir;
  platform::services& sys;
  service::client& client;
  state::store& store;
  state::config& cfg;
};

// Saves the whole configuration; the given answer on success, else the failure of the save.
front::output commit(frame& f, front::output answer);

// The account id the account service must confirm: CORVENDALE_EXPECTED_QO_ID, empty when unset.
std::string expectedAccount(platform::environment& env);

// The constant answers; a producer copies one and completes it.
namespace templates {
inline const front::output busy{.Status = "busy", .Retry = 3};
inline const front::output expired{.Status = "expired"};
inline const front::output disconnected{.Status = "disconnected"};
inline const front::output noAttempt{.Status = "no_attempt"};
inline const front::output storageRequired{.Status = "storage_required"};
inline const front::output pending{.Status = "pending", .Retry = 3};
inline const front::output confirmationRequired{.Status = "confirmation_required"};
}  // namespace templates

}  // namespace corvendale::workflow
