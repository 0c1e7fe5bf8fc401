/*
 * Exercises the encrypted store: the first and later starts through init, migrations that run in
 * part or fail midway, key handling, file modes, schema constraints and cascades, row-to-JSON
 * conversion, query errors and reuse of cached statements. Each test gets its own StoreTest
 * fixture with a TempDir and an in-memory credential store, and open() calls init on them. Tests
 * that need a half-built file first call read_or_create_key, open_encrypted and migrate directly,
 * then call open() to see what init does with it. Results are mostly compared as write_json text,
 * so a mismatch shows the whole row set.
 */
#include "nembrel_lib/db/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "nembrel_lib/util/messages.h"
#include "support/test_support.h"

namespace nembrel::db {
namespace {

using testing::TempDir;

// Runs query_all and, on error, records a non-fatal failure with the store's message and returns
// an empty array, so the test goes on and the failure shows up in its later checks.
json::array rows(Connection& conn, std::string_view sql, const Params& params = {}) {
  auto r = query_all(conn, sql, params);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
  return r.ok() ? r.value() : json::array();
}

// dir and credentials last for the whole test, so a second open() or init sees the same database
// file and the same key.
class StoreTest : public ::testing::Test {
 protected:
  // Returns nullptr after recording the message when init fails; tests that go on after it need a
  // pointer check such as ASSERT_TRUE(conn).
  std::unique_ptr<Connection> open() {
    auto conn = init(dir.path(), *credentials);
    EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.message());
    return conn.ok() ? std::move(conn).value() : nullptr;
  }
  TempDir dir;
  std::unique_ptr<platform::CredentialStore> credentials = platform::make_memory_credential_store();
};

TEST_F(StoreTest, FirstStartCreatesKeyMigratesAndSeeds) {
  auto conn = open();
  auto key = credentials->read(kKeyService, kKeyAccount);
  ASSERT_TRUE(key.ok() && key->has_value());
  // The key the first start writes is expected as exactly 32 lowercase hex characters.
  EXPECT_TRUE(std::regex_match(**key, std::regex("[0-9a-f]{32}")));

  // Seven migrations, listed by name, each recorded once in _migration.
  auto applied = rows(*conn, "SELECT name FROM _migration ORDER BY name");
  EXPECT_EQ(write_json(applied),
            R"([{"name":"001_init.sql"},{"name":"002_connections.sql"},)"
            R"({"name":"003_script_run.sql"},{"name":"004_research_lines.sql"},)"
            R"({"name":"005_attachments.sql"},{"name":"006_upload_withdrawn.sql"},)"
            R"({"name":"007_search_prefixes.sql"}])");
  auto lines = rows(*conn, "SELECT * FROM research_line");
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0].as_object();
  EXPECT_EQ(line.at("name"), "La mia linea di ricerca");
  EXPECT_TRUE(line.at("description").is_null());
  // created_at equal to updated_at shows the seeded research line was stamped once, with no later
  // update.
  EXPECT_EQ(line.at("created_at"), line.at("updated_at"));

  // Encrypted at rest: no plain SQLite header.
  std::ifstream file(dir.path() / kDatabaseFile, std::ios::binary);
  // A plain SQLite file starts with the 16-byte text "SQLite format 3" plus a NUL; the first 15
  // bytes are compared, so any other content passes.
  std::string header(16, '\0');
  file.read(header.data(), 16);
  EXPECT_NE(header.substr(0, 15), "SQLite format 3");
}

TEST_F(StoreTest, SecondStartRunsNothingAndSeedsNothing) {
  std::string applied_before;
  {
    auto conn = open();
    applied_before = write_json(rows(*conn, "SELECT * FROM _migration ORDER BY name"));
  }
  auto conn = open();
  // The whole _migration rows, not just their names, must be unchanged, so the second start
  // applied nothing again; a single research line shows the seed did not repeat.
  EXPECT_EQ(write_json(rows(*conn, "SELECT * FROM _migration ORDER BY name")), applied_before);
  EXPECT_EQ(rows(*conn, "SELECT id FROM research_line").size(), 1u);
}

TEST_F(StoreTest, PartiallyMigratedFileRunsOnlyTheRest) {
  {
    auto key = read_or_create_key(*credentials);
    auto conn = open_encrypted((dir.path() / kDatabaseFile).string(), key.value());
    // Applies only the first three migrations, so the project row is written before research lines
    // exist; open() must then apply the remaining four.
    ASSERT_TRUE(migrate(*conn.value(), built_in_migrations().first(3)).ok());
    ASSERT_TRUE(execute(*conn.value(),
                        "INSERT INTO project (id, name, created_at, updated_at) "
                        "VALUES ('p', 'old', 't', 't')")
                    .ok());
  }
  auto conn = open();
  // One _migration row per built-in migration means init ran exactly the ones missing.
  EXPECT_EQ(rows(*conn, "SELECT name FROM _migration").size(), built_in_migrations().size());
  EXPECT_EQ(rows(*conn, "SELECT id FROM research_line").size(), 1u);
  // The seed leaves projects made before research lines existed as they are.
  auto project = rows(*conn, "SELECT research_line_id FROM project WHERE id = 'p'");
  EXPECT_TRUE(project.at(0).at("research_line_id").is_null());
}

// The prefix index is derived: the migration that adds it keeps every row and its rowid.
TEST_F(StoreTest, SearchIndexKeepsItsRowsWhenPrefixesAreAdded) {
  {
    auto key = read_or_create_key(*credentials);
    auto conn = open_encrypted((dir.path() / kDatabaseFile).string(), key.value());
    // Stops before 007_search_prefixes and writes two index rows with chosen rowids 7 and 9, so
    // the check after open() can see whether the rebuild kept them.
    ASSERT_TRUE(migrate(*conn.value(), built_in_migrations().first(6)).ok());
    ASSERT_TRUE(execute(*conn.value(),
                        "INSERT INTO search_index (rowid, entity_type, entity_id, project_id, "
                        "title, body) VALUES (7, 'note', 'n1', 'p', '', 'orzo perlato'), "
                        "(9, 'experiment', 'e1', 'p', 'Orzo', 'ipotesi')")
                    .ok());
  }
  auto conn = open();
  // The prefix query 'o*' finds the note through its body and the experiment through its title,
  // both with their old rowids.
  EXPECT_EQ(write_json(rows(*conn,
                            "SELECT rowid, entity_id, title, body FROM search_index "
                            "WHERE search_index MATCH 'o*' ORDER BY rowid")),
            R"([{"body":"orzo perlato","entity_id":"n1","rowid":7,"title":""},)"
            R"({"body":"ipotesi","entity_id":"e1","rowid":9,"title":"Orzo"}])");
  auto sql = rows(*conn, "SELECT sql FROM sqlite_master WHERE name = 'search_index'");
  ASSERT_EQ(sql.size(), 1u);
  // The stored table definition must now name the prefix sizes '1 2 3'.
  EXPECT_NE(std::string(sql[0].at("sql").as_string()).find("prefix = '1 2 3'"), std::string::npos);
}

TEST_F(StoreTest, FailedMigrationLeavesNothingBehind) {
  auto key = read_or_create_key(*credentials);
  auto conn = std::move(open_encrypted((dir.path() / kDatabaseFile).string(), key.value())).value();
  // b.sql fails on its second statement; the test expects a.sql kept and no table b, so the first
  // CREATE TABLE b is undone along with the rest of b.sql.
  const Migration broken[] = {
      {"a.sql", "CREATE TABLE a (x);"},
      {"b.sql", "CREATE TABLE b (x); CREATE TABLE b (y);"},
  };
  auto result = migrate(*conn, broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "table b already exists");
  EXPECT_EQ(write_json(rows(*conn, "SELECT name FROM _migration")), R"([{"name":"a.sql"}])");
  EXPECT_TRUE(rows(*conn, "SELECT name FROM sqlite_master WHERE name = 'b'").empty());
}

TEST_F(StoreTest, WrongKeyFailsWithNotADatabase) {
  open();
  // Replaces the real key with 32 'a' characters; opening with it fails with SQLite's own message.
  ASSERT_TRUE(credentials->write(kKeyService, kKeyAccount, std::string(32, 'a')).ok());
  auto second = init(dir.path(), *credentials);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), "file is not a database");
}

TEST_F(StoreTest, MissingKeyForAnExistingDatabaseFailsWithoutMintingOne) {
  open();
  const std::string key = credentials->read(kKeyService, kKeyAccount).value().value();
  ASSERT_TRUE(credentials->remove(kKeyService, kKeyAccount).ok());
  // Two attempts, so that a key minted by the first refusal would show up as a change in the
  // second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = init(dir.path(), *credentials);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(),
              messages::database_key_missing((dir.path() / kDatabaseFile).string()));
    // After each refusal the credential store still holds no key.
    EXPECT_FALSE(credentials->read(kKeyService, kKeyAccount).value().has_value());
  }
  // Once the key is back, the data is there as before.
  ASSERT_TRUE(credentials->write(kKeyService, kKeyAccount, key).ok());
  auto conn = open();
  ASSERT_TRUE(conn);
  EXPECT_EQ(rows(*conn, "SELECT id FROM research_line").size(), 1u);
}

TEST_F(StoreTest, DataFolderAndDatabaseFilesAreOwnerOnly) {
  ::mode_t old = ::umask(0);
  auto data = dir.path() / "nuova" / "cartella";
  auto conn = init(data, *credentials);
  ::umask(old);
  ASSERT_TRUE(conn.ok()) << conn.message();
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir.path() / "nuova").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
  // The test expects the -wal and -shm companion files to exist after init, each readable and
  // writable by the owner only.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = data / (std::string(kDatabaseFile) + suffix);
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

TEST_F(StoreTest, DataFolderThatIsAFileFails) {
  // A plain file stands where init must create a folder, so init must fail.
  std::ofstream(dir.path() / "blocker") << "x";
  auto conn = init(dir.path() / "blocker" / "data", *credentials);
  EXPECT_FALSE(conn.ok());
}

TEST_F(StoreTest, ConstraintsAreEnforcedWithTheStoresMessages) {
  auto conn = open();
  struct Case {
    const char* sql;
    const char* message;
  };
  // Project 'p' exists so the experiment case below can fail only on its status check.
  ASSERT_TRUE(
      execute(*conn,
              "INSERT INTO project (id, name, created_at, updated_at) VALUES ('p','n','t','t');"
              "")
          .ok());
  const Case cases[] = {
      {"INSERT INTO note (id, experiment_id, body, created_at, updated_at) "
       "VALUES ('n', 'missing', 'b', 't', 't')",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO experiment (id, project_id, title, status, created_at, updated_at) "
       "VALUES ('e', 'p', 't', 'finito', 't', 't')",
       "CHECK constraint failed: status IN ('pianificato', 'in_corso', 'concluso', 'archiviato')"},
  };
  for (const auto& c : cases) {
    auto r = execute(*conn, c.sql);
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.message(), c.message);
  }
  // With status left out the column default applies, read back as pianificato.
  ASSERT_TRUE(execute(*conn,
                      "INSERT INTO experiment (id, project_id, title, created_at, updated_at) "
                      "VALUES ('e', 'p', 't', 't', 't')")
                  .ok());
  EXPECT_EQ(rows(*conn, "SELECT status FROM experiment").at(0).at("status"), "pianificato");
}

TEST_F(StoreTest, ProjectDeletionCascadesAndClearsScriptRuns) {
  auto conn = open();
  // One row in every table that hangs off project p, down to a visualization and a script run.
  ASSERT_TRUE(conn->exec_batch(R"sql(
    INSERT INTO project (id, name, created_at, updated_at) VALUES ('p','n','t','t');
    INSERT INTO experiment (id, project_id, title, created_at, updated_at) VALUES ('e','p','t','t','t');
    INSERT INTO note (id, experiment_id, body, created_at, updated_at) VALUES ('n','e','b','t','t');
    INSERT INTO note_revision (id, note_id, body, created_at) VALUES ('r','n','b','t');
    INSERT INTO dataset (id, experiment_id, name, created_at, updated_at) VALUES ('d','e','n','t','t');
    INSERT INTO dataset_version (id, dataset_id, version_number, file_name, columns_json, rows_json, row_count, created_at)
      VALUES ('v','d',1,'f','[]','[]',0,'t');
    INSERT INTO visualization (id, experiment_id, dataset_id, locked_version_id, name, chart_type, config_json, created_at, updated_at)
      VALUES ('z','e','d','v','n','bar','{}','t','t');
    INSERT INTO script_run (id, experiment_id, file_path, interpreter, log_path, started_at) VALUES ('s','e','f','i','l','t');
  )sql")
                  .ok());
  // A second version 1 for dataset d breaks the unique pair of dataset and version number.
  auto duplicate =
      execute(*conn,
              "INSERT INTO dataset_version (id, dataset_id, version_number, file_name, "
              "columns_json, rows_json, row_count, created_at) "
              "VALUES ('v2','d',1,'f','[]','[]',0,'t')");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.message(),
            "UNIQUE constraint failed: dataset_version.dataset_id, dataset_version.version_number");

  // Deleting the project must empty each listed table, while the script run stays with its
  // experiment_id set to NULL and its status untouched.
  ASSERT_TRUE(execute(*conn, "DELETE FROM project WHERE id = 'p'").ok());
  for (const char* table :
       {"experiment", "note", "note_revision", "dataset", "dataset_version", "visualization"}) {
    EXPECT_TRUE(rows(*conn, std::string("SELECT * FROM ") + table).empty()) << table;
  }
  auto run = rows(*conn, "SELECT experiment_id, status FROM script_run");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_TRUE(run[0].at("experiment_id").is_null());
  EXPECT_EQ(run[0].at("status"), "in_corso");
}

TEST_F(StoreTest, RowToJsonConvertsEveryStorageClass) {
  auto conn = open();
  // One row holding NULL, an integer, a real, a blob, text, a repeated column name, the largest
  // 64-bit integer, invalid UTF-8 and an overflowing real.
  auto row = query_one(*conn,
                       "SELECT NULL AS zeta, 7 AS alpha, 1.5 AS mid, x'00ff' AS blob, "
                       "'testo' AS Beta, 1 AS dup, 2 AS dup, 9223372036854775807 AS big, "
                       "CAST(x'61ff62' AS TEXT) AS bad_utf8, 1e999 AS inf");
  ASSERT_TRUE(row.ok() && row->has_value());
  // Keys in ascending byte order, whatever the column order; the later "dup" wins.
  EXPECT_EQ(write_json(**row),
            R"({"Beta":"testo","alpha":7,"bad_utf8":"a�b","big":9223372036854775807,)"
            R"("blob":null,"dup":2,"inf":null,"mid":1.5,"zeta":null})");
  // Blob and infinity both come out as JSON null, and the invalid byte 0xff becomes the
  // replacement character U+FFFD (bytes EF BF BD).
  const auto& o = **row;
  EXPECT_TRUE(o.at("zeta").is_null());
  EXPECT_TRUE(o.at("blob").is_null());
  EXPECT_TRUE(o.at("alpha").is_int64());
  EXPECT_EQ(o.at("big").as_int64(), INT64_MAX);
  EXPECT_EQ(o.at("mid").as_double(), 1.5);
  EXPECT_EQ(o.at("dup").as_int64(), 2);
  EXPECT_EQ(o.at("bad_utf8").as_string(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(o.at("inf").is_null());
}

TEST_F(StoreTest, QueryHelpersReportErrorsAsValues) {
  auto conn = open();
  EXPECT_EQ(query_all(*conn, "SELECT * FROM nope").message(), "no such table: nope");
  // The statement needs two parameters and gets one; the helper reports it as an error value, not
  // a throw.
  EXPECT_EQ(query_all(*conn, "SELECT ?1, ?2", {"a"}).message(),
            "wrong number of parameters: got 1, the statement needs 2");
  auto none = query_one(*conn, "SELECT * FROM project WHERE id = ?1", {"x"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  std::optional<std::string> absent;
  // An empty optional binds as NULL, an empty string_view as empty text.
  auto bound = query_one(*conn, "SELECT ?1 AS v, ?2 AS e", {absent, std::string_view()});
  EXPECT_TRUE((*bound)->at("v").is_null());
  EXPECT_EQ((*bound)->at("e"), "");  // an empty view is an empty text, not NULL
}

// Statements are reused from a cache: a reused one must behave as if freshly prepared.
TEST_F(StoreTest, ReusedStatementsBehaveAsFreshOnes) {
  auto conn = open();
  ASSERT_TRUE(execute(*conn, "CREATE TABLE t (a INTEGER)").ok());
  ASSERT_TRUE(execute(*conn, "INSERT INTO t VALUES (1), (2)").ok());
  {
    // Two uses of one text at the same time each get their own statement.
    auto outer = Statement::prepare(*conn, "SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(outer.ok() && outer->step().value());
    auto inner = Statement::prepare(*conn, "SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(inner.ok() && inner->step().value());
    EXPECT_EQ(sqlite3_column_int64(inner->handle(), 0), 1);
    ASSERT_TRUE(outer->step().value());
    EXPECT_EQ(sqlite3_column_int64(outer->handle(), 0), 2);
  }
  // A statement dropped half-read holds no read open: the table can still be changed.
  ASSERT_TRUE(execute(*conn, "ALTER TABLE t ADD COLUMN b TEXT").ok());
  EXPECT_EQ(write_json(rows(*conn, "SELECT * FROM t ORDER BY a")),
            R"([{"a":1,"b":null},{"a":2,"b":null}])");
  // No binding survives into the next use.
  {
    // Binds "x" and drops the statement unstepped; the next statement for the same text must step
    // with ?1 unbound, so the column reads as NULL.
    auto bound = Statement::prepare(*conn, "SELECT ?1 AS v");
    ASSERT_TRUE(bound.ok() && bound->bind({"x"}).ok());
  }
  auto unbound = Statement::prepare(*conn, "SELECT ?1 AS v");
  ASSERT_TRUE(unbound.ok() && unbound->step().value());
  EXPECT_EQ(sqlite3_column_type(unbound->handle(), 0), SQLITE_NULL);
}

}  // namespace
}  // namespace nembrel::db
