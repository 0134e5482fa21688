#pragma once

#include <string_view>

#include "front/options.h"
#include "front/output.h"
#include "platform/platform.h"
#include "service/client.h"
#include "service/oauth_hosts.h"

namespace corvendale::workflow {

struct invocation {
  service::App app;  // empty with -set-default-storage
  front::options opts;
};

// One run under the state lock. Always a result record, never an error.
front::output connect(std::string_view stateDir, service::client& c, const invocation& inv,
                      platform::services& sys);

}  // namespace corvendale::workflow
