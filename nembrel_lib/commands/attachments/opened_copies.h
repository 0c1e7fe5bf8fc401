// Where "Apri" puts the decrypted copy an outside application opens: only in the session's
// private runtime folder (XDG_RUNTIME_DIR, the user's alone and emptied at logout), never in
// a cache or data folder that outlives the session. Each process has a folder of its own
// there, so one instance never removes what another has just handed to a viewer; the
// folders of processes that have ended are removed at start-up.
#pragma once

#include <filesystem>

#include "nembrel_lib/util/result.h"

namespace nembrel::attachments {

// This process's folder for opened copies, created 0700 if missing; a failure (with its text)
// when there is no runtime folder.
Result<std::filesystem::path> opened_copies_folder();

// Removes the folders of processes that no longer run. Housekeeping: failures are ignored.
void clear_stale_opened_copies();

}  // namespace nembrel::attachments
