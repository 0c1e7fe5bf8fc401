// Experiments of a server project.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {

void register_remote_experiments(Registry& registry) {
  registry.add(
      {"connections_remote_experiments",
       {{"input", Kind::Object, {{"connectionId", Kind::Text}, {"projectId", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "GET",
                            "/api/projects/" + segment(in, "projectId") + "/experiments");
       }});

  registry.add({"connections_remote_create_experiment",
                {{"input",
                  Kind::Object,
                  {{"connectionId", Kind::Text},
                   {"projectId", Kind::Text},
                   {"title", Kind::Text},
                   {"hypothesis", Kind::OptionalText}}}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return remote_call(ctx, in.text("connectionId"), "POST",
                                     "/api/projects/" + segment(in, "projectId") + "/experiments",
                                     body_from(in, {"title", "hypothesis"}));
                }});

  // Always sends all four fields: the server treats the PATCH as a full replacement.
  registry.add({"connections_remote_update_experiment",
                {{"input",
                  Kind::Object,
                  {{"connectionId", Kind::Text},
                   {"id", Kind::Text},
                   {"title", Kind::Text},
                   {"hypothesis", Kind::OptionalText},
                   {"status", Kind::Text},
                   {"plannedDate", Kind::OptionalText}}}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return remote_call(
                      ctx, in.text("connectionId"), "PATCH",
                      "/api/experiments/" + segment(in, "id"),
                      body_from(in, {"title", "hypothesis", "status", "plannedDate"}));
                }});
}

}  // namespace nembrel::commands::connections
