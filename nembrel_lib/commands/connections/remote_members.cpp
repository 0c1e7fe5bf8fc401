// Members of a server project.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {

void register_remote_members(Registry& registry) {
  registry.add(
      {"connections_remote_members",
       {{"input", Kind::Object, {{"connectionId", Kind::Text}, {"projectId", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "GET",
                            "/api/projects/" + segment(in, "projectId") + "/members");
       }});

  registry.add(add_member_command("connections_remote_add_member", "projectId", "/api/projects"));

  registry.add({"connections_remote_update_member_role",
                {{"input",
                  Kind::Object,
                  {{"connectionId", Kind::Text},
                   {"projectId", Kind::Text},
                   {"userId", Kind::Text},
                   {"role", Kind::Text}}}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return remote_call(ctx, in.text("connectionId"), "PATCH",
                                     "/api/projects/" + segment(in, "projectId") + "/members/" +
                                         segment(in, "userId"),
                                     body_from(in, {"role"}));
                }});
}

}  // namespace nembrel::commands::connections
