// Live updates for an open remote project: subscribe and unsubscribe. Both run on the network
// lane: connecting waits on the server, and disconnecting on the client's thread.
#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/commands/connections/remote_call.h"
#include "nembrel_lib/socket_manager/socket_manager.h"

namespace nembrel::commands::connections {

void register_subscriptions(Registry& registry) {
  using Subscription = Input<RemoteProjectInput>;
  // The store is read only for the lookup, never during the connection attempt.
  registry.add(remote_command<Subscription>(
      "connections_subscribe_project",
      [](Call& call, const Subscription& args) -> Result<json::value> {
        const auto& in = args.input;
        auto access = NEMBREL_TRY(get_connection(call, in.connection_id));
        NEMBREL_TRY(socket_manager::subscribe(call.app.host, call.app.sockets, in.connection_id,
                                              in.project_id, access.url, access.token));
        return ok_reply();
      }));

  registry.add(remote_command<Subscription>(
      "connections_unsubscribe_project",
      [](Call& call, const Subscription& args) -> Result<json::value> {
        NEMBREL_TRY(socket_manager::unsubscribe(call.app.sockets, args.input.connection_id,
                                                args.input.project_id));
        return ok_reply();
      }));
}

}  // namespace nembrel::commands::connections
