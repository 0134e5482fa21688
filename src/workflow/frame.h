#pragma once

#include <string_view>

#include "platform/platform.h"
#include "service/client.h"
#include "state/config.h"

namespace corvendale::workflow {

// What the steps of one run share under the state lock: the configuration read once (every step
// changes this one copy, and every save writes all of it), its store, the state directory, the
// client and the services.
struct Frame {
  std::string_view stateDir;
  platform::Services& services;
  service::Client& client;
  state::Store& store;
  state::Config& cfg;
};

}  // namespace corvendale::workflow
