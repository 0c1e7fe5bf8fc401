// Notes and their revisions. Editing a note first stores the text being replaced, dated with
// the time that text had been written, so a note's history is its revisions in ascending
// created_at followed by its current body.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/search_index.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

using search_index::EntityType;

constexpr std::string_view kSelectById = "SELECT * FROM note WHERE id = ?1";

Result<json::value> read_back(db::Connection& conn, const std::string& id) {
  auto row = NEMBREL_TRY(db::query_one(conn, kSelectById, {id}));
  if (!row) return fail(messages::kNotFound);
  return json::value(std::move(*row));
}

std::string text_or_empty(const json::object& row, std::string_view key) {
  const json::value* v = row.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Newest created first; editing a note does not move it.
Result<json::value> note_list(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM note WHERE experiment_id = ?1 ORDER BY created_at DESC",
                    {args.text("experimentId")}));
}

Result<json::value> note_revisions(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  return NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM note_revision WHERE note_id = ?1 ORDER BY created_at DESC",
                    {args.text("noteId")}));
}

// Inserts the note (an unknown experiment fails here with the store's foreign-key message and
// nothing is written), then adds its full-text row under the experiment's project.
Result<json::value> note_create(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string id = new_uuid();
  const std::string experiment_id = input.text("experimentId");
  const std::string body = input.text("body");
  NEMBREL_TRY(db::execute(*db,
                          "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?4)",
                          {id, experiment_id, body, now()}));
  const std::string project_id = search_index::project_of_experiment(*db, experiment_id);
  NEMBREL_TRY(search_index::add(*db, EntityType::Note, id, project_id, "", body));
  return read_back(*db, id);
}

// Stores the current text as a revision dated with its own updated_at, writes the new text
// and refreshes the full-text row. An unknown id replies "Nota non trovata" and writes
// nothing. A revision is added even when the text does not change.
Result<json::value> note_update(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const auto input = args.input();
  const std::string at = now();
  const std::string id = input.text("id");
  const std::string body = input.text("body");
  auto current = NEMBREL_TRY(db::query_one(*db, kSelectById, {id}));
  if (!current) return fail(messages::kNoteNotFound);
  NEMBREL_TRY(db::execute(
      *db, "INSERT INTO note_revision (id, note_id, body, created_at) VALUES (?1, ?2, ?3, ?4)",
      {new_uuid(), id, text_or_empty(*current, "body"), text_or_empty(*current, "updated_at")}));
  NEMBREL_TRY(
      db::execute(*db, "UPDATE note SET body = ?1, updated_at = ?2 WHERE id = ?3", {body, at, id}));
  NEMBREL_TRY(search_index::update_note_body(*db, id, body));
  return read_back(*db, id);
}

Result<json::value> note_delete(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  const std::string id = args.text("id");
  NEMBREL_TRY(search_index::remove(*db, EntityType::Note, id));
  NEMBREL_TRY(db::execute(*db, "DELETE FROM note WHERE id = ?1", {id}));
  return json::object{{"ok", true}};
}

}  // namespace

void register_notes(Registry& registry) {
  registry.add({"note_list", {{"experimentId"}}, note_list});
  registry.add({"note_revisions", {{"noteId"}}, note_revisions});
  registry.add({"note_create",
                {{"input", Kind::Object, {{"experimentId", Kind::Text}, {"body", Kind::Text}}}},
                note_create});
  registry.add({"note_update",
                {{"input", Kind::Object, {{"id", Kind::Text}, {"body", Kind::Text}}}},
                note_update});
  registry.add({"note_delete", {{"id"}}, note_delete});
}

}  // namespace nembrel::commands
