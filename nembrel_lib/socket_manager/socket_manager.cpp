/*
 * Keeps the registry of live subscriptions. subscribe() builds the client options for one
 * connection and project and stores the connected client under the key from subscription_key().
 * unsubscribe() removes that client and disconnects it, and each client forwards its events to the
 * host as kRemoteEvent.
 */
#include "nembrel_lib/socket_manager/socket_manager.h"

#include "nembrel_lib/socket_manager/socket_client.h"

namespace nembrel::socket_manager {

// Joins the ids with a colon: "c1" and "p9" give "c1:p9".
std::string subscription_key(std::string_view connection_id, std::string_view project_id) {
  std::string key(connection_id);
  key += ':';
  key += project_id;
  return key;
}

Status subscribe(host::Host& host, SocketState& registry, const std::string& connection_id,
                 const std::string& project_id, const std::string& url, const std::string& token) {
  std::string key = subscription_key(connection_id, project_id);
  auto guard = NEMBREL_TRY(registry.lock());
  // A dead client for the key is disconnected and replaced rather than reported as success.
  if (auto it = guard->clients.find(key); it != guard->clients.end()) {
    if (it->second->alive()) return success();
    // The server ended that session: a new subscription must not be a silent no-op.
    it->second->disconnect();
    guard->clients.erase(it);
  }

  ClientOptions options;
  options.url = url;
  options.auth = json::object{{"token", token}};
  options.join_event = "project:join";
  options.join_argument = json::string(project_id);
  options.forwarded_events.assign(std::begin(kForwardedEvents), std::end(kForwardedEvents));
  options.resync_event = kResyncEvent;
  // Runs on the client's thread; touches nothing shared but the host's emitter.
  options.on_event = [&host, connection_id, project_id](const std::string& event,
                                                        const json::value& payload) {
    host.emit(kRemoteEvent, json::object{{"connectionId", connection_id},
                                         {"event", event},
                                         {"payload", payload},
                                         {"projectId", project_id}});
  };
  // A failed connect returns its error before anything is stored.
  auto client = NEMBREL_TRY(SocketClient::connect(std::move(options)));
  guard->clients.emplace(std::move(key), std::move(client));
  return success();
}

Status unsubscribe(SocketState& registry, std::string_view connection_id,
                   std::string_view project_id) {
  std::shared_ptr<SocketClient> client;
  {
    auto guard = NEMBREL_TRY(registry.lock());
    auto it = guard->clients.find(subscription_key(connection_id, project_id));
    if (it == guard->clients.end()) return success();
    // The client is removed under the lock but disconnected after the lock is released, so joining
    // its thread does not hold the registry.
    client = std::move(it->second);
    guard->clients.erase(it);
  }
  client->disconnect();
  return success();
}

}  // namespace nembrel::socket_manager
