#pragma once

#include <string_view>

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

}  // namespace corvendale::workflow
