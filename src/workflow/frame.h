#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "service/client.h"
#include "state/config.h"
#include "workflow/invocation.h"

namespace corvendale::workflow {

// What the steps of one run share under the state lock: the invocation, the configuration read
// once (every step changes this one copy, and every save writes all of it), its store, the state
// directory, the client and the services. Every step of the run takes it first.
struct Frame {
  const Invocation& inv;
  std::string_view stateDir;
  platform::Services& services;
  service::Client& client;
  state::Store& store;
  state::Config& cfg;

  // The pair that the run's own entries are filed under: its project key and environment name.
  const std::string& project() const { return inv.opts.project; }
  const std::string& environment() const { return inv.app.environment; }
};

}  // namespace corvendale::workflow
