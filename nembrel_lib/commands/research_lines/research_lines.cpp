// Research lines: the top level of the local hierarchy. They can be listed and created; no
// command renames or deletes one, so a line's updated_at stays its created_at.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

struct ResearchLineCreateInput {
  std::string name;
  std::optional<std::string> description;
  static constexpr auto fields =
      std::tuple{field("name", &ResearchLineCreateInput::name),
                 field("description", &ResearchLineCreateInput::description)};
};

Result<json::value> research_line_list(Call& call, const NoArgs&) {
  return NEMBREL_TRY(
      db::query_all(call.db(), "SELECT * FROM research_line ORDER BY updated_at DESC"));
}

Result<json::value> research_line_create(Call& call, const Input<ResearchLineCreateInput>& args) {
  const auto& in = args.input;
  const std::string id = new_uuid();
  NEMBREL_TRY(db::execute(call.db(),
                          "INSERT INTO research_line (id, name, description, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                          {id, in.name, in.description, now()}));
  return read_back(call.db(), Table::ResearchLine, id);
}

}  // namespace

void register_research_lines(Registry& registry) {
  registry.add(command<NoArgs>("research_line_list", Access::Read, research_line_list));
  registry.add(command<Input<ResearchLineCreateInput>>("research_line_create", Access::Write,
                                                       research_line_create));
}

}  // namespace nembrel::commands
