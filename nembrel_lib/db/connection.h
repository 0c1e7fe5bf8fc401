// RAII owners of a SQLCipher connection and its prepared statements, and the query helpers
// every command uses. Statements are always prepared and their values bound (?1, ?2, ...);
// no SQL is ever built from input. Store errors come back as values carrying SQLite's text.
//
// Not thread-safe: the connection is opened without SQLite's own mutex, so every use must
// happen under the DbState lock.
#pragma once

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::db {

// One bound value: text, integer, real, or NULL (an absent optional becomes NULL).
struct Param {
  std::variant<std::nullptr_t, int64_t, double, std::string_view> value;

  Param(std::nullptr_t) : value(nullptr) {}                    // NOLINT
  Param(const std::string& s) : value(std::string_view(s)) {}  // NOLINT
  // A default-constructed view has no data pointer, which SQLite would bind as NULL; an empty
  // text must stay an empty text.
  Param(std::string_view s) : value(s.data() ? s : std::string_view("")) {}  // NOLINT
  Param(const char* s) : value(std::string_view(s)) {}                       // NOLINT
  Param(int64_t v) : value(v) {}                                             // NOLINT
  Param(int v) : value(int64_t{v}) {}                                        // NOLINT
  Param(double v) : value(v) {}                                              // NOLINT
  Param(const std::optional<std::string>& s)                                 // NOLINT
      : value(s ? decltype(value)(std::string_view(*s)) : decltype(value)(nullptr)) {}
};
using Params = std::vector<Param>;

class Connection;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Idle prepared statements by SQL text, with lookups by view so a hit allocates nothing.
struct SqlHash {
  using is_transparent = void;
  size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};
using StatementCache = std::unordered_map<std::string, StatementPtr, SqlHash, std::equal_to<>>;

// A prepared statement in use. Compiling SQL costs as much as running a short query, so the
// statement goes back to its connection's cache when dropped and the next prepare of the same
// text reuses it (reset, bindings cleared). Must not outlive its connection.
class Statement {
 public:
  // Prepares `sql` on `conn` (or takes it from the cache); the failure text is SQLite's.
  static Result<Statement> prepare(Connection& conn, std::string_view sql);

  Statement(Statement&& other) noexcept = default;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Status bind(const Params& params);
  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  sqlite3_stmt* handle() const { return entry_.mapped().get(); }

 private:
  Statement(Connection& conn, StatementCache::node_type entry)
      : conn_(&conn), entry_(std::move(entry)) {}
  Connection* conn_;
  StatementCache::node_type entry_;  // the SQL text and the statement, out of the cache
};

class Connection {
  struct Token {
    explicit Token() = default;
  };

 public:
  Connection(Token, sqlite3* db) : db_(db) {}

  // Opens (and creates when missing) the database at `path` read-write with URI names and no
  // SQLite mutex. The failure text is SQLite's.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);

  sqlite3* handle() const { return db_.get(); }
  std::string error_message() const { return sqlite3_errmsg(db_.get()); }

  // Runs a batch of statements separated by semicolons.
  Status exec_batch(const std::string& sql);

 private:
  friend class Statement;
  // Enough for every statement the commands use; SQL text only ever comes from code.
  static constexpr size_t kCachedStatements = 128;

  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
  // Idle statements by SQL text. Declared after db_ so they are finalized before it closes. A
  // statement in use is out of the map, so a nested prepare of the same text gets its own.
  StatementCache idle_statements_;
};

// Converts the current row of `stmt` into an object keyed by column name: NULL and BLOB as
// null, INTEGER as integer, REAL as number (non-finite as null), TEXT as string (invalid
// UTF-8 replaced). A later column with a repeated name wins.
json::object row_to_json(sqlite3_stmt* stmt, json::storage_ptr storage = {});

// Prepares, binds positionally, steps through every row and converts each with row_to_json.
// The rows live in `storage` or, when it is the default one, in an arena of their own: pass a
// result's storage to add rows to it without a copy.
Result<json::array> query_all(Connection& conn, std::string_view sql, const Params& params = {},
                              json::storage_ptr storage = {});
// The first row of query_all, or nullopt when there is none. Adds no LIMIT.
Result<std::optional<json::object>> query_one(Connection& conn, std::string_view sql,
                                              const Params& params = {},
                                              json::storage_ptr storage = {});
// Runs a statement that returns no rows we need; replies with the number of changed rows.
Result<int64_t> execute(Connection& conn, std::string_view sql, const Params& params = {});

// Groups statements so they commit together; rolls back unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace nembrel::db
