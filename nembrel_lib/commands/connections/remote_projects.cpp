// Projects of a collaboration server and their activity feed.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {

void register_remote_projects(Registry& registry) {
  registry.add(
      {"connections_remote_projects", {{"connectionId"}}, [](AppContext& ctx, const Args& args) {
         return remote_call(ctx, args.text("connectionId"), "GET", "/api/projects");
       }});

  // `researchLineId` places the project in a server research line: the sidebar lists a
  // server's projects under their line, so a project created without one would never show.
  registry.add({"connections_remote_create_project",
                {{"input",
                  Kind::Object,
                  {{"connectionId", Kind::Text},
                   {"name", Kind::Text},
                   {"description", Kind::OptionalText},
                   {"researchLineId", Kind::OptionalText}}}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return remote_call(ctx, in.text("connectionId"), "POST", "/api/projects",
                                     body_from(in, {"name", "description", "researchLineId"}));
                }});

  registry.add(
      {"connections_remote_activity",
       {{"input", Kind::Object, {{"connectionId", Kind::Text}, {"projectId", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "GET",
                            "/api/projects/" + segment(in, "projectId") + "/activity");
       }});
}

}  // namespace nembrel::commands::connections
