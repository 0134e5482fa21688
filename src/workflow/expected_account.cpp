/*
 * Looks up the expected account id; unset and empty come out alike.
 */
#include "workflow/expected_account.h"

namespace corvendale::workflow {

std::string expectedAccount(platform::Environment& env) {
  return env.variable("CORVENDALE_EXPECTED_QO_ID").value_or("");
}

}  // namespace corvendale::workflow
