/*
 * Keeps search_index rows in step with the records through bound statements. entity_type_text
 * supplies the stored type text for add and remove, while the update and remove_experiment
 * statements spell the same texts as literals, so the two must agree. Each function runs its
 * statement, passes a store failure back through NEMBREL_TRY, or returns success().
 */
#include "nembrel_lib/commands/search/search_index.h"

namespace nembrel::search_index {

std::string_view entity_type_text(EntityType type) {
  switch (type) {
    case EntityType::Experiment:
      return "experiment";
    case EntityType::Note:
      return "note";
    case EntityType::Dataset:
      return "dataset";
  }
  // Reached only for a value that is not an enumerator.
  return "";
}

Status add(db::Connection& conn, EntityType type, std::string_view entity_id,
           std::string_view project_id, std::string_view title, std::string_view body) {
  NEMBREL_TRY(db::execute(conn,
                          "INSERT INTO search_index (entity_type, entity_id, project_id, title, "
                          "body) VALUES (?1, ?2, ?3, ?4, ?5)",
                          {entity_type_text(type), entity_id, project_id, title, body}));
  return success();
}

Status update_experiment(db::Connection& conn, std::string_view experiment_id,
                         std::string_view title, std::string_view body) {
  // When no row matches, nothing is updated and the call still succeeds.
  NEMBREL_TRY(db::execute(conn,
                          "UPDATE search_index SET title = ?1, body = ?2 "
                          "WHERE entity_type = 'experiment' AND entity_id = ?3",
                          {title, body, experiment_id}));
  return success();
}

Status update_note_body(db::Connection& conn, std::string_view note_id, std::string_view body) {
  // Only the body changes; a note's title stays as add stored it.
  NEMBREL_TRY(db::execute(
      conn, "UPDATE search_index SET body = ?1 WHERE entity_type = 'note' AND entity_id = ?2",
      {body, note_id}));
  return success();
}

Status remove(db::Connection& conn, EntityType type, std::string_view entity_id) {
  NEMBREL_TRY(db::execute(conn,
                          "DELETE FROM search_index WHERE entity_type = ?1 AND entity_id = ?2",
                          {entity_type_text(type), entity_id}));
  return success();
}

Status remove_experiment(db::Connection& conn, std::string_view experiment_id) {
  // One ?1 serves all three branches, so the index is read in a single DELETE rather than three.
  NEMBREL_TRY(
      db::execute(conn,
                  "DELETE FROM search_index WHERE (entity_type = 'experiment' AND entity_id = ?1)\n"
                  "  OR (entity_type = 'note' AND entity_id IN (SELECT id FROM note WHERE "
                  "experiment_id = ?1))\n"
                  "  OR (entity_type = 'dataset'\n"
                  "      AND entity_id IN (SELECT id FROM dataset WHERE experiment_id = ?1))",
                  {experiment_id}));
  return success();
}

Status remove_project(db::Connection& conn, std::string_view project_id) {
  // Filters by the stored project_id alone, with no join to project.
  NEMBREL_TRY(db::execute(conn, "DELETE FROM search_index WHERE project_id = ?1", {project_id}));
  return success();
}

std::string project_of_experiment(db::Connection& conn, std::string_view experiment_id) {
  auto row =
      db::query_one(conn, "SELECT project_id FROM experiment WHERE id = ?1", {experiment_id});
  // A failed query and a missing experiment both give "", so the caller cannot tell them apart.
  if (!row.ok() || !row.value()) return "";
  const json::value* v = row.value()->if_contains("project_id");
  // A missing column or a non-text value, such as a NULL project_id, also gives "".
  if (!v || !v->is_string()) return "";
  return std::string(v->as_string());
}

}  // namespace nembrel::search_index
