// Browser mode: `nembrel serve [--port N]` serves the embedded interface on 127.0.0.1 only.
//
// Who may talk to it: a random token made at each launch, handed over once in the printed URL
// and then kept in an HttpOnly, SameSite=Strict cookie, is required on every request; Host and
// Origin headers must name the listening address (no DNS rebinding, no cross-site calls); every
// page carries a strict Content-Security-Policy.
//
// Routes: static files of the interface; POST /ipc/<command> (argument object as JSON body)
// answered {"ok": true, "result": ...} or {"ok": false, "error": TEXT}; GET /events, an SSE
// stream of application events and dialog requests; GET /host/fs and POST /host/dialog/<id>,
// which feed the page's own file browser while a dialog is open.
#pragma once

#include <cstdint>

namespace nembrel::host {

struct ServeOptions {
  uint16_t port = 0;  // 0: any free port
};

// Runs until SIGINT/SIGTERM. Exit status: 0, or 101 on a start-up failure, 1 when the port
// cannot be bound.
int run_serve(const ServeOptions& options);

}  // namespace nembrel::host
