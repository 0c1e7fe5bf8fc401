// Live updates for an open remote project: subscribe and unsubscribe.
#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/commands/connections/remote_call.h"
#include "nembrel_lib/socket_manager/socket_manager.h"

namespace nembrel::commands::connections {
namespace {

const Param kSubscribeInput{
    "input", Kind::Object, {{"connectionId", Kind::Text}, {"projectId", Kind::Text}}};

}  // namespace

void register_subscriptions(Registry& registry) {
  // The DbState lock is held only for the lookup, never during the connection attempt.
  registry.add({"connections_subscribe_project",
                {kSubscribeInput},
                [](AppContext& ctx, const Args& args) -> Result<json::value> {
                  auto in = args.input();
                  std::string connection_id = in.text("connectionId");
                  ServerAccess access;
                  {
                    auto db = NEMBREL_TRY(ctx.db.lock());
                    access = NEMBREL_TRY(get_connection(*db, ctx.credentials, connection_id));
                  }
                  NEMBREL_TRY(socket_manager::subscribe(ctx.host, ctx.sockets, connection_id,
                                                        in.text("projectId"), access.url,
                                                        access.token));
                  return json::object{{"ok", true}};
                }});

  registry.add({"connections_unsubscribe_project",
                {kSubscribeInput},
                [](AppContext& ctx, const Args& args) -> Result<json::value> {
                  auto in = args.input();
                  NEMBREL_TRY(socket_manager::unsubscribe(ctx.sockets, in.text("connectionId"),
                                                          in.text("projectId")));
                  return json::object{{"ok", true}};
                }});
}

}  // namespace nembrel::commands::connections
