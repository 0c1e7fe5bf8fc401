// Notes of a server experiment.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {

void register_remote_notes(Registry& registry) {
  registry.add(
      {"connections_remote_notes",
       {{"input", Kind::Object, {{"connectionId", Kind::Text}, {"experimentId", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "GET",
                            "/api/experiments/" + segment(in, "experimentId") + "/notes");
       }});

  registry.add(
      {"connections_remote_create_note",
       {{"input",
         Kind::Object,
         {{"connectionId", Kind::Text}, {"experimentId", Kind::Text}, {"body", Kind::Text}}}},
       [](AppContext& ctx, const Args& args) {
         auto in = args.input();
         return remote_call(ctx, in.text("connectionId"), "POST",
                            "/api/experiments/" + segment(in, "experimentId") + "/notes",
                            body_from(in, {"body"}));
       }});
}

}  // namespace nembrel::commands::connections
