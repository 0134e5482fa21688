#include "workflow/connect.h"

namespace corvendale::workflow {

// Placeholder until the connection workflow lands.
front::output connect(std::string_view, service::client&, const invocation&, platform::services&) {
  return front::output{.Status = "unavailable"};
}

}  // namespace corvendale::workflow
