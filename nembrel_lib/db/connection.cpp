#include "nembrel_lib/db/connection.h"

#include <cmath>

#include "nembrel_lib/util/messages.h"

namespace nembrel::db {

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto conn = std::make_unique<Connection>(Token{}, raw);
  if (rc != SQLITE_OK) {
    return fail(ErrorKind::Store, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 0);
  return conn;
}

Status Connection::exec_batch(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db_.get());
    sqlite3_free(err);
    return fail(ErrorKind::Store, message);
  }
  return success();
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  auto& idle = conn.idle_statements_;
  if (auto it = idle.find(sql); it != idle.end()) return Statement(conn, idle.extract(it));
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(conn.handle(), sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  StatementPtr stmt(raw);
  if (rc != SQLITE_OK) return fail(ErrorKind::Store, conn.error_message());
  // The map is the only way to make an entry; it leaves again at once.
  auto [it, inserted] = idle.try_emplace(std::string(sql), std::move(stmt));
  return Statement(conn, idle.extract(it));
}

Statement::~Statement() {
  if (entry_.empty()) return;  // moved from
  // Ends any read the statement still holds open, and drops the values bound to it.
  sqlite3_reset(handle());
  sqlite3_clear_bindings(handle());
  auto& idle = conn_->idle_statements_;
  // A nested use of the same text returns second and is finalized with its entry.
  if (idle.size() < Connection::kCachedStatements) idle.insert(std::move(entry_));
}

Status Statement::bind(const Params& params) {
  const int expected = sqlite3_bind_parameter_count(handle());
  if (static_cast<int>(params.size()) != expected) {
    return fail(ErrorKind::Store, messages::wrong_parameter_count(params.size(), expected));
  }
  for (int i = 0; i < expected; ++i) {
    const auto& v = params[static_cast<size_t>(i)].value;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(handle(), i + 1);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(handle(), i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(handle(), i + 1, *d);
    } else {
      auto s = std::get<std::string_view>(v);
      rc = sqlite3_bind_text64(handle(), i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(ErrorKind::Store, conn_->error_message());
  }
  return success();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(handle());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(ErrorKind::Store, conn_->error_message());
}

namespace {

// Writes each column of the current row into `row` in place: no value is built apart and moved
// in, which for a list of rows in one arena is most of the cost of a reply.
void fill_row(sqlite3_stmt* stmt, json::object& row) {
  const int n = sqlite3_column_count(stmt);
  row.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    json::value& v = row[name ? name : ""];
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        v = static_cast<int64_t>(sqlite3_column_int64(stmt, i));
        break;
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt, i);
        if (std::isfinite(d)) {
          v = d;
        } else {
          v.emplace_null();
        }
        break;
      }
      case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        size_t len = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
        const std::string_view bytes(text, len);
        // Valid text (nearly all of it) is copied once, straight into the value.
        if (is_valid_utf8(bytes)) {
          v.emplace_string().assign(bytes);
        } else {
          v.emplace_string().assign(to_valid_utf8(bytes));
        }
        break;
      }
      default:
        v.emplace_null();  // NULL and BLOB are both null
        break;
    }
  }
}

}  // namespace

json::object row_to_json(sqlite3_stmt* stmt, json::storage_ptr storage) {
  json::object row(std::move(storage));
  fill_row(stmt, row);
  return row;
}

Result<json::array> query_all(Connection& conn, std::string_view sql, const Params& params,
                              json::storage_ptr storage) {
  auto stmt = NEMBREL_TRY(Statement::prepare(conn, sql));
  NEMBREL_TRY(stmt.bind(params));
  // One arena per result: a list of rows is built and dropped as a whole, so its values need no
  // allocation each. The arena lives as long as any value that still uses it.
  if (storage.get() == json::storage_ptr().get()) {
    storage = json::make_shared_resource<json::monotonic_resource>();
  }
  json::array rows(std::move(storage));
  while (NEMBREL_TRY(stmt.step()))
    fill_row(stmt.handle(), rows.emplace_back(json::object_kind).get_object());
  return rows;
}

Result<std::optional<json::object>> query_one(Connection& conn, std::string_view sql,
                                              const Params& params, json::storage_ptr storage) {
  auto rows = NEMBREL_TRY(query_all(conn, sql, params, std::move(storage)));
  if (rows.empty()) return std::optional<json::object>();
  return std::optional<json::object>(std::move(rows[0].as_object()));
}

Result<int64_t> execute(Connection& conn, std::string_view sql, const Params& params) {
  auto stmt = NEMBREL_TRY(Statement::prepare(conn, sql));
  NEMBREL_TRY(stmt.bind(params));
  while (NEMBREL_TRY(stmt.step())) {
  }
  return static_cast<int64_t>(sqlite3_changes64(conn.handle()));
}

Result<Transaction> Transaction::begin(Connection& conn) {
  NEMBREL_TRY(conn.exec_batch("BEGIN IMMEDIATE"));
  return Transaction(conn);
}

Status Transaction::commit() {
  if (!conn_) return fail(ErrorKind::Internal, messages::kTransactionFinished);
  NEMBREL_TRY(conn_->exec_batch("COMMIT"));
  conn_ = nullptr;
  return success();
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->exec_batch("ROLLBACK");
}

}  // namespace nembrel::db
