// The stdio host: `nembrel call COMMAND [ARGS_JSON]` runs one command, `nembrel stdio` speaks
// JSON lines. It is how scripts, integration tests and operators reach the store without a
// window.
//
// stdio protocol, one JSON object per line:
//   in:  {"id": ANY, "cmd": NAME, "args": OBJECT}
//        {"dialogAnswer": ID, "path": TEXT-or-null}
//   out: {"id": ..., "ok": true, "result": VALUE} | {"id": ..., "ok": false, "error": TEXT}
//        {"event": NAME, "payload": VALUE}
//        {"dialog": {"id": TEXT, "kind": "open-folder"|"open-file"|"save-file", ...}}
// End of input: the queued commands finish, open dialogs count as cancelled, the script runs
// started through code_run are awaited until their outcome is recorded (and sent as an event),
// exit 0.
#pragma once

#include <iosfwd>
#include <string_view>

namespace nembrel::host {

// `call code_run` interrupted (Ctrl-C, SIGTERM, SIGHUP): the run is stopped, then recorded.
inline constexpr int kInterruptedStatus = 130;

// Exit status: 0 success, 1 command failure, 101 start-up failure. `call code_run` returns once
// the run has ended, its reply carrying the run's `status`; a run that ends "errore" exits 1,
// one stopped by an interrupt kInterruptedStatus.
int run_call(std::string_view command, std::string_view args_json);
int run_stdio(std::istream& in, std::ostream& out);

}  // namespace nembrel::host
