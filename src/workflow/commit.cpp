/*
 * Lets a prepared answer out only once the configuration is saved.
 */
#include "workflow/commit.h"

namespace corvendale::workflow {

Output commit(Frame& f, Output answer) {
  if (auto saved = f.store.save(f.cfg); !saved) return failure(saved.error());
  return answer;
}

}  // namespace corvendale::workflow
