#include "workflow/output.h"

#include <array>

namespace corvendale::workflow {

Output failure(const Error& err) {
  if (auto seconds = err.delay()) {
    return Output{.status = "rate_limited", .retry = *seconds, .cause = err};
  }
  // Identity, in this order, and never through a wrap or a join: an error that merely carries a
  // named value is a local fault, not the service's answer.
  static const std::array<const Error*, 5> named{&errors::unauthorized, &errors::forbidden,
                                                 &errors::accountMismatch, &errors::invalidResponse,
                                                 &errors::unavailable};
  for (const Error* n : named) {
    if (err.is(*n)) return Output{.status = n->text(), .cause = err};
  }
  return Output{.status = "storage_error", .cause = err};
}

}  // namespace corvendale::workflow
