#pragma once

#include <string>

#include "service/attempt.h"
#include "service/environment_table.h"

namespace corvendale::service {

// The authorization URL the user opens: app.authServer + "/authorize?" + the eight members,
// sorted and query-escaped. Depends only on the attempt and app.
std::string authorizationUrl(const Attempt& a, const App& app);

}  // namespace corvendale::service
