// Reading one record back by id, as every get, create and update command replies with it.
#pragma once

#include <string_view>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands {

// The tables whose records are read back by id. The SQL is chosen from this list, never built
// from input.
enum class Table {
  ResearchLine,
  Project,
  Experiment,
  Note,
  Dataset,
  DatasetVersion,
  Visualization,
};

// SELECT * of the record `id`, or nullopt when there is none; the failure is the store's.
Result<std::optional<json::object>> find_row(db::Connection& conn, Table table,
                                             std::string_view id);

// The record just written, or "not found" when it cannot be read back.
Result<json::value> read_back(db::Connection& conn, Table table, std::string_view id);

// The record, or null for an unknown id (get commands).
Result<json::value> row_or_null(db::Connection& conn, Table table, std::string_view id);

// The {"ok": true} of delete commands and of commands that only report success.
json::object ok_reply();

}  // namespace nembrel::commands
