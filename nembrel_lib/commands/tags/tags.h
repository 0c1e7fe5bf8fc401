// Setting an experiment's tags, shared by the tag command and the backup import so both match
// names the same way.
#pragma once

#include <string>
#include <vector>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::tags {

// Replaces the tags of `experiment_id` (which must exist) with `names`: trimmed, empty ones
// dropped, repeated ones (in any case) kept once. A name matching an existing tag under
// Unicode case folding reuses that tag; others are created. Rewrites the experiment's search
// row for its tags. Returns the experiment's tags ({id, name}, sorted by name). Runs inside
// the caller's transaction.
Result<json::array> set_experiment_tags(db::Connection& conn, const std::string& experiment_id,
                                        const std::vector<std::string>& names);

}  // namespace nembrel::tags
