#include "front/run.h"

#include "front/options.h"
#include "front/output.h"
#include "service/oauth_hosts.h"
#include "workflow/connect.h"

namespace corvendale::front {

int run(std::span<const std::string> args, const sink& out, service::client& c,
        std::string_view stateDir, platform::services& sys) {
  auto [opts, valid] = parse(args, sys.env);
  // Looked up whatever the verdict: the lookup has no side effects.
  std::optional<service::App> app = service::Lookup(opts.host);
  bool reachable = app.has_value() || !opts.setDefaultStorage.empty();
  if (valid && reachable && !stateDir.empty()) {
    workflow::invocation inv{app.value_or(service::App{}), std::move(opts)};
    output record = workflow::connect(stateDir, c, inv, sys);
    // Only a looked-up environment is named; -set-default-storage names none.
    record.Environment = inv.app.Environment;
    if (!out(line(record))) return 1;
    return exitStatus(record.Status);
  }
  // Nothing was touched and no request was made.
  if (!out(line(output{.Status = "invalid_arguments"}))) return 1;
  return 2;
}

}  // namespace corvendale::front
