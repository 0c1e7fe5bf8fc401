// Notes and their revisions. Editing a note first stores the text being replaced, dated with
// the time that text had been written, so a note's history is its revisions in ascending
// created_at followed by its current body.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

struct NoteCreateInput {
  std::string experiment_id;
  std::string body;
  static constexpr auto fields = std::tuple{field("experimentId", &NoteCreateInput::experiment_id),
                                            field("body", &NoteCreateInput::body)};
};

struct NoteUpdateInput {
  std::string id;
  std::string body;
  static constexpr auto fields =
      std::tuple{field("id", &NoteUpdateInput::id), field("body", &NoteUpdateInput::body)};
};

std::string text_or_empty(const json::object& row, std::string_view key) {
  const json::value* v = row.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Newest created first; editing a note does not move it.
Result<json::value> note_list(Call& call, const ExperimentIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM note WHERE experiment_id = ?1 ORDER BY created_at DESC",
      {args.experiment_id}));
}

Result<json::value> note_revisions(Call& call, const NoteIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM note_revision WHERE note_id = ?1 ORDER BY created_at DESC",
      {args.note_id}));
}

// An unknown experiment fails with the store's foreign-key message and writes nothing.
Result<json::value> note_create(Call& call, const Input<NoteCreateInput>& args) {
  const auto& in = args.input;
  const std::string id = new_uuid();
  NEMBREL_TRY(db::execute(call.db(),
                          "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?4)",
                          {id, in.experiment_id, in.body, now()}));
  return read_back(call.db(), Table::Note, id);
}

// Stores the current text as a revision dated with its own updated_at, then writes the new
// text. An unknown id replies "Nota non trovata". A revision is added even when the text does
// not change.
Result<json::value> note_update(Call& call, const Input<NoteUpdateInput>& args) {
  const auto& in = args.input;
  const std::string at = now();
  auto current = NEMBREL_TRY(find_row(call.db(), Table::Note, in.id));
  if (!current) return fail(ErrorKind::NotFound, messages::kNoteNotFound);
  NEMBREL_TRY(db::execute(
      call.db(),
      "INSERT INTO note_revision (id, note_id, body, created_at) VALUES (?1, ?2, ?3, ?4)",
      {new_uuid(), in.id, text_or_empty(*current, "body"), text_or_empty(*current, "updated_at")}));
  NEMBREL_TRY(db::execute(call.db(), "UPDATE note SET body = ?1, updated_at = ?2 WHERE id = ?3",
                          {in.body, at, in.id}));
  return read_back(call.db(), Table::Note, in.id);
}

Result<json::value> note_delete(Call& call, const IdArg& args) {
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM note WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

void register_notes(Registry& registry) {
  registry.add(command<ExperimentIdArg>("note_list", Access::Read, note_list));
  registry.add(command<NoteIdArg>("note_revisions", Access::Read, note_revisions));
  registry.add(command<Input<NoteCreateInput>>("note_create", Access::Write, note_create));
  registry.add(command<Input<NoteUpdateInput>>("note_update", Access::Write, note_update));
  registry.add(command<IdArg>("note_delete", Access::Write, note_delete));
}

}  // namespace nembrel::commands
