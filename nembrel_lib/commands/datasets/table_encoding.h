// The stored form of a dataset version's table, and the one statement that writes it.
//
// `columns_json` and `rows_json` are the compact output of the one JSON writer: integers stay
// integers, other numbers come out in shortest round-trip form, text as UTF-8, nested objects
// with their keys sorted. Rows are stored as received: never padded, cut or compared with the
// columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/db/connection.h"

namespace nembrel::commands::datasets {

// Held as JSON strings so that the reply can take them over without a copy.
struct EncodedTable {
  json::string columns_json = {};
  json::string rows_json = {};
  int64_t row_count = 0;
};

// Encodes the `columns` and `rows` fields of an input record. The dispatcher has checked that
// both are arrays; this checks their elements (columns are text, every row is an array) and
// fails, before anything is written, with a text in the dispatcher's own form naming `command`.
Result<EncodedTable> encode_table(std::string_view command, const json::array& columns,
                                  const json::array& rows);

struct VersionRow {
  std::string_view id;
  std::string_view dataset_id;
  int64_t version_number = 1;
  std::string_view file_name;
  const EncodedTable& table;
  std::optional<std::string> note;
  std::string_view created_at;
};

// Inserts one dataset_version row. The two JSON texts are bound without being copied (they can
// be tens of megabytes). Runs under the DbState lock; the failure is the store's message.
Status insert_version(db::Connection& conn, const VersionRow& row);

// The version row as SELECT * gives it, with the JSON texts moved out of `table` (what the
// version was written with) instead of read back. nullopt when the row is missing.
Result<std::optional<json::object>> read_back_version(db::Connection& conn,
                                                      std::string_view version_id,
                                                      EncodedTable&& table);

// MAX(version_number) + 1 for `dataset_id`, or 1 when it has no version yet.
Result<int64_t> next_version_number(db::Connection& conn, std::string_view dataset_id);

}  // namespace nembrel::commands::datasets
