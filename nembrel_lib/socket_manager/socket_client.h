// A Socket.IO client for one live subscription: Engine.IO v4 straight over the WebSocket
// transport (Boost.Beast; ws:// or wss:// through OpenSSL with the system trust store and
// host-name verification), Socket.IO v5 on the default namespace.
//
// connect() blocks until the namespace is joined or the first attempt failed (at most
// kConnectTimeout). Afterwards the client lives on its own thread: it answers the server's
// pings, treats a missing ping (pingInterval + pingTimeout, each clamped to 1 s..5 min) as a
// lost connection, and after any loss reconnects for ever with the reference client's delays
// (1 s doubling to 5 s, ±50 %; back to 1 s only after a session that lived 30 s), sending
// CONNECT with the same auth object and re-joining the project every time. With a server that
// keeps sessions (it hands out a session id, "pid", and tags each event with an offset) the
// reconnection asks to resume: CONNECT also carries the pid and the last offset received, and
// the server replays the events missed meanwhile. When it cannot (the session expired, the
// node that held it was lost), `resync_event` is handed to the handler with a null payload,
// so whoever shows the data reloads it. As in the reference
// client, a server-side DISCONNECT or a refused CONNECT ends the session for good.
//
// The event handler runs on the client's thread. disconnect() (and the destructor) sends a
// DISCONNECT, closes the WebSocket and joins the thread; it must not be called from the
// handler. A peer that speaks garbage is treated as a lost connection, never a crash.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::socket_manager {

using EventHandler = std::function<void(const std::string& event, const json::value& payload)>;

struct ClientOptions {
  std::string url;    // http(s):// or ws(s):// base; the endpoint is /socket.io/ under its host
  json::object auth;  // sent with every CONNECT
  std::string join_event;  // emitted with `join_argument` on every (re)connection
  json::value join_argument;
  std::vector<std::string> forwarded_events;  // events handed to `on_event`; others are ignored
  EventHandler on_event;
  std::string resync_event;  // handed to `on_event` after a reconnection that lost events
  std::chrono::milliseconds connect_timeout{20000};
};

class SocketClient {
 public:
  static Result<std::shared_ptr<SocketClient>> connect(ClientOptions options);
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Ends the subscription: DISCONNECT, close, join the thread. Idempotent.
  void disconnect();

  // False once the session is over for good: the server disconnected it or refused to take it
  // back after a reconnection (a revoked token), or disconnect() ran. Callable from any thread.
  bool alive() const;

  struct Impl;

 private:
  explicit SocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nembrel::socket_manager
