// Research lines: the top level of the local hierarchy. A line can be renamed; a line that still
// holds projects is deleted only together with the name of the line its projects move to, so no
// project is ever lost with its line by accident.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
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

struct ResearchLineUpdateInput {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  static constexpr auto fields = std::tuple{
      field("id", &ResearchLineUpdateInput::id), field("name", &ResearchLineUpdateInput::name),
      field("description", &ResearchLineUpdateInput::description)};
};

struct ResearchLineDeleteInput {
  std::string id;
  std::optional<std::string> move_projects_to;
  static constexpr auto fields =
      std::tuple{field("id", &ResearchLineDeleteInput::id),
                 field("moveProjectsTo", &ResearchLineDeleteInput::move_projects_to)};
};

// Newest-created first: renaming a line must not move it in the sidebar.
Result<json::value> research_line_list(Call& call, const NoArgs&) {
  return NEMBREL_TRY(
      db::query_all(call.db(), "SELECT * FROM research_line ORDER BY created_at DESC, id"));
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

// Replaces name and description (an omitted description clears it), as project_update does.
Result<json::value> research_line_update(Call& call, const Input<ResearchLineUpdateInput>& args) {
  const auto& in = args.input;
  NEMBREL_TRY(db::execute(
      call.db(),
      "UPDATE research_line SET name = ?1, description = ?2, updated_at = ?3 WHERE id = ?4",
      {in.name, in.description, now(), in.id}));
  return read_back(call.db(), Table::ResearchLine, in.id);
}

Result<int64_t> project_count(db::Connection& conn, const std::string& line_id) {
  auto rows = NEMBREL_TRY(db::query_all(
      conn, "SELECT COUNT(*) AS n FROM project WHERE research_line_id = ?1", {line_id}));
  return rows.at(0).as_object().at("n").as_int64();
}

// Deletes the line. Its projects first move to `moveProjectsTo` (their own updated_at stays:
// their content did not change); without a target a line that holds projects is refused with a
// text that says so, and nothing changes. An unknown line replies {"ok": true}, as deletes do.
// Runs in the dispatcher's write transaction, so a refusal after the move undoes the move.
Result<json::value> research_line_delete(Call& call, const Input<ResearchLineDeleteInput>& args) {
  const auto& in = args.input;
  auto& conn = call.db();
  const int64_t projects = NEMBREL_TRY(project_count(conn, in.id));
  if (projects > 0) {
    if (!in.move_projects_to)
      return fail(ErrorKind::InvalidInput, messages::research_line_not_empty(projects));
    const std::string& target = *in.move_projects_to;
    if (target == in.id) return fail(ErrorKind::InvalidInput, messages::kMoveTargetIsSameLine);
    if (!NEMBREL_TRY(find_row(conn, Table::ResearchLine, target)))
      return fail(ErrorKind::NotFound, messages::kMoveTargetNotFound);
    NEMBREL_TRY(db::execute(conn,
                            "UPDATE project SET research_line_id = ?1 WHERE research_line_id = ?2",
                            {target, in.id}));
  }
  NEMBREL_TRY(db::execute(conn, "DELETE FROM research_line WHERE id = ?1", {in.id}));
  return ok_reply();
}

}  // namespace

void register_research_lines(Registry& registry) {
  registry.add(command<NoArgs>("research_line_list", Access::Read, research_line_list));
  registry.add(command<Input<ResearchLineCreateInput>>("research_line_create", Access::Write,
                                                       research_line_create));
  registry.add(command<Input<ResearchLineUpdateInput>>("research_line_update", Access::Write,
                                                       research_line_update));
  registry.add(command<Input<ResearchLineDeleteInput>>("research_line_delete", Access::Write,
                                                       research_line_delete));
}

}  // namespace nembrel::commands
