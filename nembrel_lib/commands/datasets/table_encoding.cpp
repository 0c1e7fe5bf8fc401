#include "nembrel_lib/commands/datasets/table_encoding.h"

#include "nembrel_lib/util/messages.h"

namespace nembrel::commands::datasets {
namespace {

Error bad_field(std::string_view command, std::string_view field, std::string_view problem) {
  return fail(ErrorKind::InvalidInput, messages::invalid_input_field(command, field, problem));
}

// The compact text of `rows`. A table's text can run to tens of megabytes: grown by doubling,
// it would be copied and fresh memory touched several times over, so the buffer is sized once
// from the first rows, with room to spare (reserved but unwritten memory costs nothing).
json::string encode_rows(const json::array& rows) {
  constexpr size_t kSample = 64;
  json::string out;
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    if (i == kSample) {
      const double per_row = static_cast<double>(out.size()) / kSample;
      const double wanted = per_row * static_cast<double>(rows.size()) * 1.25 + 64;
      if (wanted < static_cast<double>(out.max_size())) out.reserve(static_cast<size_t>(wanted));
    }
    append_json(out, rows[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<EncodedTable> encode_table(std::string_view command, const json::array& columns,
                                  const json::array& rows) {
  for (const auto& c : columns) {
    if (!c.is_string()) return bad_field(command, "columns", "expected an array of strings");
  }
  for (const auto& r : rows) {
    if (!r.is_array()) return bad_field(command, "rows", "expected an array of arrays");
  }
  EncodedTable table{.row_count = static_cast<int64_t>(rows.size())};
  append_json(table.columns_json, columns);
  table.rows_json = encode_rows(rows);
  return table;
}

Status insert_version(db::Connection& conn, const VersionRow& row) {
  auto stmt = NEMBREL_TRY(db::Statement::prepare(
      conn,
      "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, columns_json, "
      "rows_json, row_count, note, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // The small values go through the ordinary binder; the two JSON texts are bound in place
  // (SQLITE_STATIC: `row.table` outlives the statement) so a 50 MB table is not copied again.
  NEMBREL_TRY(stmt.bind({row.id, row.dataset_id, row.version_number, row.file_name, nullptr,
                         nullptr, row.table.row_count, row.note, row.created_at}));
  sqlite3_stmt* s = stmt.handle();
  const auto& t = row.table;
  if (sqlite3_bind_text64(s, 5, t.columns_json.data(), t.columns_json.size(), SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK ||
      sqlite3_bind_text64(s, 6, t.rows_json.data(), t.rows_json.size(), SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK) {
    return fail(ErrorKind::Store, conn.error_message());
  }
  while (NEMBREL_TRY(stmt.step())) {
  }
  return success();
}

Result<std::optional<json::object>> read_back_version(db::Connection& conn,
                                                      std::string_view version_id,
                                                      EncodedTable&& table) {
  auto row = NEMBREL_TRY(
      db::query_one(conn,
                    "SELECT id, dataset_id, version_number, file_name, row_count, note, created_at "
                    "FROM dataset_version WHERE id = ?1",
                    {version_id}));
  if (!row) return row;
  // The two JSON texts are the ones just written; reading megabytes back only to copy them
  // would double the command's time and memory. The reply takes them over: the object uses
  // the strings' own (default) storage, so they move instead of being copied.
  json::object out(*row, json::storage_ptr());
  out.emplace("columns_json", std::move(table.columns_json));
  out.emplace("rows_json", std::move(table.rows_json));
  return std::optional<json::object>(std::move(out));
}

Result<int64_t> next_version_number(db::Connection& conn, std::string_view dataset_id) {
  auto stmt = NEMBREL_TRY(db::Statement::prepare(
      conn, "SELECT MAX(version_number) FROM dataset_version WHERE dataset_id = ?1"));
  NEMBREL_TRY(stmt.bind({dataset_id}));
  if (!NEMBREL_TRY(stmt.step())) return int64_t{1};
  if (sqlite3_column_type(stmt.handle(), 0) == SQLITE_NULL) return int64_t{1};
  return sqlite3_column_int64(stmt.handle(), 0) + 1;
}

}  // namespace nembrel::commands::datasets
