// Backup export and import of a project with 200 experiments, 2,000 notes and 20 datasets of
// 5 MB, through the dispatcher, against the same rows read and written with bare statements
// (read every row of the five tables; write them into copies of the tables in one
// transaction). The best of three alternating rounds of each is compared.
#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "data_bench_app.h"

using namespace nembrel;
using namespace nembrel::bench;

namespace {

// The five per-project tables; read and write rely on this order through the index i, so all[i]
// always holds the rows of kTables[i].
constexpr const char* kTables[] = {"experiment", "note", "dataset", "dataset_version",
                                   "visualization"};

using Cell = std::variant<std::nullptr_t, int64_t, std::string>;
using Rows = std::vector<std::vector<Cell>>;

// Only checks the Result and exits with the label and message on failure; nothing is returned.
template <typename T>
void must(const Result<T>& r, const char* what) {
  if (!r.ok()) DataBenchApp::die(std::string(what) + ": " + r.message());
}

// Copies every row into cells: integer and text columns keep their values, and every other column
// type is stored as null.
Rows read_table(db::Connection& conn, const std::string& table) {
  auto stmt = db::Statement::prepare(conn, "SELECT * FROM " + table);
  if (!stmt) DataBenchApp::die(stmt.message());
  Rows rows;
  sqlite3_stmt* s = stmt->handle();
  while (stmt->step().value()) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s, i)));
          break;
        case SQLITE_TEXT:
          // The text length comes from sqlite3_column_bytes, so the copy has exactly the stored
          // bytes.
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                       sqlite3_column_bytes(s, i)));
          break;
        default:
          row.emplace_back(nullptr);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds one INSERT into the bare_ copy with a placeholder per cell of the first row, e.g. three
// cells give VALUES (?,?,?); an empty table returns before preparing anything.
void write_table(db::Connection& conn, const std::string& table, const Rows& rows) {
  if (rows.empty()) return;
  std::string sql = "INSERT INTO bare_" + table + " VALUES (";
  for (size_t i = 0; i < rows[0].size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) DataBenchApp::die(stmt.message());
  sqlite3_stmt* s = stmt->handle();
  for (const auto& row : rows) {
    // Each row binds every position, so after the reset no value from the previous row remains.
    sqlite3_reset(s);
    for (size_t i = 0; i < row.size(); ++i) {
      int n = static_cast<int>(i) + 1;
      if (auto* v = std::get_if<int64_t>(&row[i]))
        sqlite3_bind_int64(s, n, *v);
      else if (auto* t = std::get_if<std::string>(&row[i]))
        sqlite3_bind_text64(s, n, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
      else
        sqlite3_bind_null(s, n);
    }
    if (!stmt->step().ok()) DataBenchApp::die("bare insert failed");
  }
}

// Appends JSON rows until the text reaches bytes, so the result exceeds the target by at most one
// row plus the closing bracket; 5 << 20 asks for 5,242,880 bytes.
std::string big_rows(size_t bytes) {
  std::string rows = "[";
  for (int i = 0; rows.size() < bytes; ++i) {
    if (i) rows += ',';
    rows += "[" + std::to_string(i) + ",3.25,\"valore di prova " + std::to_string(i) + "\",true]";
  }
  return rows + "]";
}

}  // namespace

int main() {
  DataBenchApp app;
  auto& conn = app.connection();
  // The whole fixture is written in one transaction, committed after the empty copy tables are
  // created.
  must(conn.exec_batch("BEGIN"), "begin");
  must(db::execute(conn,
                   "INSERT INTO project (id, name, created_at, updated_at) "
                   "VALUES ('p', 'Progetto grande', 't', 't')"),
       "project");
  const std::string rows = big_rows(5 << 20);
  // Each of the 200 experiments gets 10 notes (2,000 in all), and the first 20 each get a dataset,
  // a version and a visualization.
  for (int e = 0; e < 200; ++e) {
    const std::string eid = "e" + std::to_string(e);
    must(db::execute(conn,
                     "INSERT INTO experiment (id, project_id, title, hypothesis, created_at, "
                     "updated_at) VALUES (?1, 'p', ?2, 'ipotesi di lavoro', 't', 't')",
                     {eid, "Esperimento " + std::to_string(e)}),
         "experiment");
    for (int n = 0; n < 10; ++n) {
      must(db::execute(
               conn,
               "INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, 't', 't')",
               {eid + "n" + std::to_string(n), eid, std::string(400, 'a' + n) + " osservazione"}),
           "note");
    }
    if (e < 20) {
      const std::string did = "d" + std::to_string(e);
      must(db::execute(conn,
                       "INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) "
                       "VALUES (?1, ?2, 'misure', 't', 't')",
                       {did, eid}),
           "dataset");
      must(db::execute(conn,
                       "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, "
                       "columns_json, rows_json, row_count, created_at) "
                       "VALUES (?1, ?2, 1, 'm.csv', '[\"a\",\"b\",\"c\",\"d\"]', ?3, 1, 't')",
                       {did + "v", did, rows}),
           "version");
      must(db::execute(conn,
                       "INSERT INTO visualization (id, experiment_id, dataset_id, name, "
                       "chart_type, config_json, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, 'g', 'line', '{\"bins\":10}', 't', 't')",
                       {did + "z", eid, did}),
           "visualization");
    }
  }
  for (const char* t : kTables) {
    // CREATE TABLE AS with WHERE 0 copies the column list of the source with no rows, so SELECT *
    // output lines up with the copy's columns.
    must(conn.exec_batch("CREATE TABLE bare_" + std::string(t) + " AS SELECT * FROM " + t +
                         " WHERE 0"),
         "copy table");
  }
  must(conn.exec_batch("COMMIT"), "commit");

  // Rounds alternate the four measures, and each keeps its best: one sample of seconds of disk
  // work swings by half on a busy machine, and the swings would fall on one side only.
  constexpr int kRounds = 3;
  const auto file = app.dir() / "grande.nembrel";
  // Every minimum starts far above any real time, so the first round's measure replaces it.
  double bare_read = 1e9, bare_write = 1e9, exported = 1e9, imported = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Baseline: every row read, then written in one transaction.
    auto start = Clock::now();
    std::vector<Rows> all;
    for (const char* t : kTables) all.push_back(read_table(conn, t));
    bare_read = std::min(bare_read, seconds_since(start));
    // The copies are emptied before the clock restarts, so each round writes the same rows into
    // empty tables.
    for (const char* t : kTables)
      must(conn.exec_batch("DELETE FROM bare_" + std::string(t)), "clear");
    start = Clock::now();
    must(conn.exec_batch("BEGIN"), "begin");
    for (size_t i = 0; i < all.size(); ++i) write_table(conn, kTables[i], all[i]);
    must(conn.exec_batch("COMMIT"), "commit");
    bare_write = std::min(bare_write, seconds_since(start));
    // The copied rows are released before the dispatcher measurements, which then run without them
    // in memory.
    all.clear();

    // The host answers the next dialog with this path, so the export writes its file into the
    // benchmark's temporary folder.
    app.host().answers.push_back(file.string());
    start = Clock::now();
    app.call("backup_export_project", json::object{{"projectId", "p"}});
    exported = std::min(exported, seconds_since(start));

    // The import gets no arguments; it reads the file that its dialog answer names, the one just
    // exported.
    app.host().answers.push_back(file.string());
    start = Clock::now();
    app.call("backup_import_project", json::object{});
    imported = std::min(imported, seconds_since(start));
  }

  // The bare total adds the best read and the best write, which may come from different rounds.
  const double bare = bare_read + bare_write;
  std::printf("backup file: %.1f MB\n", std::filesystem::file_size(file) / 1e6);
  std::printf("bare statements: read %.3f s, write %.3f s, total %.3f s\n", bare_read, bare_write,
              bare);
  std::printf("backup_export_project: %.3f s  (%.2fx the bare read, %.2fx the bare total)\n",
              exported, exported / bare_read, exported / bare);
  std::printf("backup_import_project: %.3f s  (%.2fx the bare write, %.2fx the bare total)\n",
              imported, imported / bare_write, imported / bare);
  // A ratio of 1.2 allows the export to take 20% longer than the bare read and write together.
  std::printf("backup export: ratio %.3f (goal <= 1.2)\n", exported / bare);
  std::printf("backup import: ratio %.3f (goal <= 1.2)\n", imported / bare);
  return 0;
}
