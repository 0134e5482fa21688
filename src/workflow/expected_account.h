#pragma once

#include <string>

#include "platform/environment.h"

namespace corvendale::workflow {

// The account id the account service must confirm: CORVENDALE_EXPECTED_QO_ID, empty when unset.
std::string expectedAccount(platform::Environment& env);

}  // namespace corvendale::workflow
