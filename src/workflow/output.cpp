#include "workflow/output.h"

#include <array>

namespace corvendale::workflow {

Output failure(const Error& err) {
  if (auto seconds = err.delay()) {
    return Output{.status = Status::rateLimited, .retry = *seconds, .cause = err};
  }
  // Identity, in this order, and never through a wrap or a join: an error that merely carries a
  // named value is a local fault, not the service's answer. Each is answered with the status of
  // its own name.
  struct Named {
    const Error* value;
    Status status;
  };
  static const std::array<Named, 5> named{{{&errors::unauthorized, Status::unauthorized},
                                           {&errors::forbidden, Status::forbidden},
                                           {&errors::accountMismatch, Status::accountMismatch},
                                           {&errors::invalidResponse, Status::invalidResponse},
                                           {&errors::unavailable, Status::unavailable}}};
  for (const auto& n : named) {
    if (err.is(*n.value)) return Output{.status = n.status, .cause = err};
  }
  return Output{.status = Status::storageError, .cause = err};
}

}  // namespace corvendale::workflow
