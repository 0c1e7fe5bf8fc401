// Running one analysis script: the `script_run` row, the log file and the watcher thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "nembrel_lib/commands/code_runner/active_runs.h"
#include "nembrel_lib/commands/context.h"
#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands::code_runner {

struct RunRequest {
  std::string file_path;
  std::string interpreter_path;  // a path, or a bare name looked up on PATH
  std::optional<std::string> experiment_id;
};

// "{stem}_{stamp}.log": the script's file name without its last extension ("script" when the
// path has no file name) and the start time with every ':' and '.' turned into '-'.
std::string log_file_name(const std::filesystem::path& script, std::string_view started_at);

// Starts `request` and returns {runId, logPath} as soon as the child runs. Sequence:
// create <data>/nembrel-logs; insert the run "in_corso" (under the DbState lock, released
// before the child starts); create the log with its header; start the interpreter with the
// script as its only argument, in the script's folder, without a shell; hand it to a detached
// watcher thread.
//
// Failures: folder, store and log-creation errors give their own text; a child that cannot be
// started gives "Errore di avvio: {system text}". Once the run row exists, every failure also
// marks it "errore" with `finished_at`, so no row stays "in_corso" for a run that never ran.
//
// While the script runs, its output also goes out as "code:run-output" events (live_output.h).
// The watcher waits for the child (its two streams are drained as they arrive and spooled, so
// output of any size neither stalls the child nor fills memory), appends the whole standard
// output, then the whole standard error (a stream that is not valid UTF-8 is left out), the end
// line, a line saying the user stopped the run if so, and the exit line ("# esito: codice di
// uscita N" or "# esito: terminato dal segnale N") to the log, records the outcome under the
// DbState lock, and emits "code:run-status". Output is awaited for at most two seconds after the
// script's own process has exited, so a background process it left holding the pipes cannot keep
// the run open. The folder is created 0700 and the log 0600; the watcher keeps the log open with an
// flock on it until the run is recorded. It relies on ctx.host and ctx.db living as long as the
// process.
Result<json::object> start_run(AppContext& ctx, const RunRequest& request);

// Stops a run this process is watching: the script and every process it started (also one
// that left its process group) get SIGTERM, and whatever is left of them SIGKILL a few seconds
// later. Returns at once; the watcher then records the
// run as "errore" (whatever the exit status) and logs that the user stopped it. Fails with
// "Esecuzione non in corso" when the run is not being watched here.
Status stop_run(ActiveRuns& runs, const std::string& run_id);

// Start-up: a run left "in_corso" whose log nobody holds locked was watched by a process that
// ended before the run did. It becomes "errore" with `finished_at` now, and its log gets a line
// saying why. Runs still watched by another live process are left alone.
Status close_interrupted_runs(db::Connection& conn);

}  // namespace nembrel::commands::code_runner
