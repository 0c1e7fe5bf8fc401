/*
 * Reads one record by id with a fixed statement per Table. find_row does the lookup, and read_back
 * and row_or_null differ only in what an absent row becomes.
 */
#include "nembrel_lib/commands/rows.h"

#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace {

// Each statement binds the id as ?1. No text from input reaches the SQL.
std::string_view select_by_id(Table table) {
  switch (table) {
    case Table::ResearchLine:
      return "SELECT * FROM research_line WHERE id = ?1";
    case Table::Project:
      return "SELECT * FROM project WHERE id = ?1";
    case Table::Experiment:
      return "SELECT * FROM experiment WHERE id = ?1";
    case Table::Note:
      return "SELECT * FROM note WHERE id = ?1";
    case Table::Dataset:
      return "SELECT * FROM dataset WHERE id = ?1";
    case Table::DatasetVersion:
      return "SELECT * FROM dataset_version WHERE id = ?1";
    case Table::Visualization:
      return "SELECT * FROM visualization WHERE id = ?1";
  }
  // Reached only for a value that is not one of the enumerators.
  return "";
}

}  // namespace

Result<std::optional<json::object>> find_row(db::Connection& conn, Table table,
                                             std::string_view id) {
  return db::query_one(conn, select_by_id(table), {id});
}

Result<json::value> read_back(db::Connection& conn, Table table, std::string_view id) {
  auto row = NEMBREL_TRY(find_row(conn, table, id));
  // Store failures pass through NEMBREL_TRY. Only a successful lookup with no row becomes
  // NotFound.
  if (!row) return fail(ErrorKind::NotFound, messages::kNotFound);
  return json::value(std::move(*row));
}

Result<json::value> row_or_null(db::Connection& conn, Table table, std::string_view id) {
  auto row = NEMBREL_TRY(find_row(conn, table, id));
  // An unknown id is a success whose value is null, not a failure.
  if (!row) return json::value(nullptr);
  return json::value(std::move(*row));
}

json::object ok_reply() { return json::object{{"ok", true}}; }

}  // namespace nembrel::commands
