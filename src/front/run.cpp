#include "front/run.h"

#include "front/command_line.h"
#include "front/exit_status.h"
#include "front/printed_line.h"
#include "service/environment_table.h"
#include "workflow/connect.h"
#include "workflow/output.h"

namespace corvendale::front {

int run(std::span<const std::string> args, const Sink& out, service::Client& c,
        std::string_view stateDir, platform::Services& services) {
  auto [opts, valid] = parse(args, services.env);
  // Looked up whatever the verdict: the lookup has no side effects.
  std::optional<service::App> app = service::lookup(opts.host);
  bool reachable = app.has_value() || !opts.setDefaultStorage.empty();
  if (valid && reachable && !stateDir.empty()) {
    workflow::Invocation inv{app.value_or(service::App{}), std::move(opts)};
    workflow::Output record = workflow::connect(stateDir, c, inv, services);
    // Only a looked-up environment is named; -set-default-storage names none.
    record.environment = inv.app.environment;
    if (!out(line(record))) return 1;
    return exitStatus(record.status);
  }
  // Nothing was touched and no request was made.
  if (!out(line(workflow::Output{.status = "invalid_arguments"}))) return 1;
  return 2;
}

}  // namespace corvendale::front
