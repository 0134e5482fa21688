#include "workflow/output.h"

#include <array>

namespace corvendale::workflow {

output failure(const error& err) {
  if (auto seconds = err.delay()) return output{.Status = "rate_limited", .Retry = *seconds};
  // Identity, in this order, and never through a wrap or a join: an error that merely carries a
  // named value is a local fault, not the service's answer.
  static const std::array<const error*, 5> named{&errors::unauthorized, &errors::forbidden,
                                                 &errors::account_mismatch,
                                                 &errors::invalid_response, &errors::unavailable};
  for (const error* n : named) {
    if (err.is(*n)) return output{.Status = n->text()};
  }
  return output{.Status = "storage_error"};
}

}  // namespace corvendale::workflow
