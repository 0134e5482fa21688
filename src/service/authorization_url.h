#pragma once

#include <string>

#include "base/error.h"
#include "service/attempt.h"
#include "service/environment_table.h"

namespace corvendale::service {

// The authorization URL the user opens: app.authServer + "/authorize?" + the eight members,
// sorted and query-escaped. Depends only on the attempt and app; the error is hash()'s.
corvendale::Result<std::string> authorizationUrl(const Attempt& a, const App& app);

}  // namespace corvendale::service
