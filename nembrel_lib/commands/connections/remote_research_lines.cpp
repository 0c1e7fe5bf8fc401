// Research lines of a collaboration server and their members.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {

void register_remote_research_lines(Registry& registry) {
  registry.add({"connections_remote_research_lines",
                {{"connectionId"}},
                [](AppContext& ctx, const Args& args) {
                  return remote_call(ctx, args.text("connectionId"), "GET", "/api/research-lines");
                }});

  registry.add({"connections_remote_create_research_line",
                {{"input",
                  Kind::Object,
                  {{"connectionId", Kind::Text},
                   {"name", Kind::Text},
                   {"description", Kind::OptionalText}}}},
                [](AppContext& ctx, const Args& args) {
                  auto in = args.input();
                  return remote_call(ctx, in.text("connectionId"), "POST", "/api/research-lines",
                                     body_from(in, {"name", "description"}));
                }});

  registry.add(
      {"connections_remote_research_line_members",
       {{"input", Kind::Object, {{"connectionId", Kind::Text}, {"researchLineId", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "GET",
                            "/api/research-lines/" + segment(in, "researchLineId") + "/members");
       }});

  registry.add(add_member_command("connections_remote_add_research_line_member", "researchLineId",
                                  "/api/research-lines"));
}

}  // namespace nembrel::commands::connections
