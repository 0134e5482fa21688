#include "front/run.h"

#include <new>
#include <stdexcept>

#include "front/command_line.h"
#include "front/exit_status.h"
#include "front/printed_line.h"
#include "platform/system.h"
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
    platform::setStandIn(
        line(workflow::Output{.status = "storage_error", .environment = inv.app.environment}));
    workflow::Output record;
    try {
      record = workflow::connect(stateDir, c, inv, services);
    } catch (const std::bad_alloc&) {
      // Memory ran out. The unwinding freed what the run held and closed its files, the lock
      // file among them; the run answers like any other failure of local state.
      record = workflow::failure(Error::system(ErrorKind::other, "out of memory"));
    } catch (const std::length_error&) {  // a size past what can be allocated at all
      record = workflow::failure(Error::system(ErrorKind::other, "out of memory"));
    }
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
