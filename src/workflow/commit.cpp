#include "workflow/commit.h"

namespace corvendale::workflow {

output commit(frame& f, output answer) {
  if (auto saved = f.store.save(f.cfg); !saved) return failure(saved.error());
  return answer;
}

}  // namespace corvendale::workflow
