#pragma once

#include "base/error.h"
#include "state/records.h"
#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Undoes the write of a record after the configuration naming it could not be saved: re-reads the
// configuration from disk and removes the record unless that names its id (as a connection or as
// any attempt). Always a failure record: of the save error, or of the re-read or removal error.
// A removal that fails leaves the record for a later run (state/later_removal.h), and the record
// then says "cleanup_pending". A start calls it for its attempt record, a resume for its token
// record.
Output rollback(Frame& f, const state::Record& written, const Error& saveError);

}  // namespace corvendale::workflow
