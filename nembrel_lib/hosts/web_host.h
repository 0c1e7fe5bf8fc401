// Browser mode: `nembrel serve [--port N]` serves the embedded interface on 127.0.0.1 only.
//
// Who may talk to it: a random token made at each launch is handed over once, in the fragment of
// the printed URL, and the page sends it in the X-Nembrel-Token header on every call. It is never
// a cookie: browsers send a host's cookies to all of its ports, so every other local service the
// user visits would receive it. The event stream, which cannot carry a header, is opened with a
// single-use ticket bought with the header. Host and Origin headers must name the listening
// address (no DNS rebinding, no cross-site calls); every page carries a strict
// Content-Security-Policy. The interface's files hold no secret and need no token.
//
// What a connection may cost: its head is read and checked before any body, a body is read only
// for an admitted request and only up to its route's limit, every wait has a deadline, and open
// connections are capped (see web::Limits): those that showed the token by a cap of their own,
// the others, which anyone on the machine can open, in a small pool with short deadlines where
// the newest pushes out the oldest.
//
// Routes: static files of the interface; POST /ipc/<command> (argument object as JSON body)
// answered {"ok": true, "result": ...} or {"ok": false, "error": TEXT}; POST /events/ticket,
// answered {"ticket": TEXT}; GET /events?ticket=TEXT, an SSE stream of application events and
// dialog requests; GET /host/fs, GET /host/thumb and POST /host/dialog/<id>, which feed the
// page's own file browser while a dialog is open.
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
