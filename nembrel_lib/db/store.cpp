#include "nembrel_lib/db/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "nembrel_lib/db/search_index.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::db {

Result<std::string> read_or_create_key(platform::CredentialStore& credentials) {
  auto stored = NEMBREL_TRY(credentials.read(kKeyService, kKeyAccount));
  if (stored) return *stored;
  std::string key = new_uuid();
  key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
  NEMBREL_TRY(credentials.write(kKeyService, kKeyAccount, key));
  return key;
}

Result<std::unique_ptr<Connection>> open_encrypted(const std::string& path,
                                                   const std::string& key) {
  auto conn = NEMBREL_TRY(Connection::open(path));
  // A wrong key makes SQLCipher print an HMAC complaint on stderr; the failure itself is
  // reported as a value, so the extra log line only confuses.
  (void)conn->exec_batch("PRAGMA cipher_log_source = NONE");
  // sqlite3_key is the "key" pragma without quoting the passphrase into SQL text.
  if (sqlite3_key(conn->handle(), key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
    return fail(ErrorKind::Store, conn->error_message());
  }
  NEMBREL_TRY(conn->exec_batch("PRAGMA cipher_compatibility = 4"));
  NEMBREL_TRY(conn->exec_batch("PRAGMA journal_mode = WAL"));
  NEMBREL_TRY(conn->exec_batch("PRAGMA foreign_keys = ON"));
  // Keep temporary tables and sort spills in memory rather than unencrypted on disk.
  NEMBREL_TRY(conn->exec_batch("PRAGMA temp_store = MEMORY"));
  return conn;
}

namespace {

Result<bool> is_applied(Connection& conn, std::string_view name) {
  auto row = NEMBREL_TRY(query_one(conn, "SELECT 1 FROM _migration WHERE name = ?1", {name}));
  return row.has_value();
}

Status apply(Connection& conn, const Migration& migration) {
  auto tx = NEMBREL_TRY(Transaction::begin(conn));
  NEMBREL_TRY(conn.exec_batch(std::string(migration.sql)));
  NEMBREL_TRY(execute(conn, "INSERT INTO _migration (name, applied_at) VALUES (?1, ?2)",
                      {migration.name, now()}));
  return tx.commit();
}

}  // namespace

Status migrate(Connection& conn, std::span<const Migration> migrations) {
  NEMBREL_TRY(conn.exec_batch(
      "CREATE TABLE IF NOT EXISTS _migration (name TEXT PRIMARY KEY, applied_at TEXT NOT NULL);"));
  for (const auto& migration : migrations) {
    if (NEMBREL_TRY(is_applied(conn, migration.name))) continue;
    NEMBREL_TRY(apply(conn, migration));
  }
  return success();
}

Status seed_default_research_line(Connection& conn) {
  // A failed read is a failure, not "no line": a second default line would be seeded.
  auto any = NEMBREL_TRY(query_one(conn, "SELECT 1 FROM research_line LIMIT 1"));
  if (any) return success();
  const std::string at = now();
  NEMBREL_TRY(execute(conn,
                      "INSERT INTO research_line (id, name, description, created_at, updated_at) "
                      "VALUES (?1, ?2, NULL, ?3, ?3)",
                      {new_uuid(), messages::kDefaultResearchLine, at}));
  return success();
}

namespace {

// Whether the file holds a database: an empty file (a start that stopped right after creating
// it) holds nothing a new key could orphan.
Result<bool> holds_data(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_size > 0;
  if (errno == ENOENT) return false;
  return fail(ErrorKind::File, path.string() + ": " + std::generic_category().message(errno));
}

// SQLite creates the database, and later its -wal and -shm companions, with the umask's
// permissions, and gives the companions the database's own bits. Made here first with 0600,
// the whole set is readable by the user alone. An existing file is left as it is.
Status create_private_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd && errno == EEXIST) return success();
  if (!fd || ::fchmod(fd.get(), 0600) != 0) {
    return fail(ErrorKind::File, path.string() + ": " + std::generic_category().message(errno));
  }
  return success();
}

}  // namespace

Result<std::unique_ptr<Connection>> init(const std::filesystem::path& data_dir,
                                         platform::CredentialStore& credentials) {
  auto made = platform::create_private_dirs(data_dir);
  if (!made.ok()) return fail(ErrorKind::File, data_dir.string() + ": " + made.message());
  const auto file = data_dir / kDatabaseFile;
  const auto path = file.string();
  // A database without its key is only recoverable by finding the key again; a new key would
  // never open it, and would replace the old one in the keyring besides.
  const bool has_data = NEMBREL_TRY(holds_data(file));
  auto stored = NEMBREL_TRY(credentials.read(kKeyService, kKeyAccount));
  if (!stored && has_data)
    return fail(ErrorKind::Credentials, messages::database_key_missing(path));
  const std::string key = stored ? *stored : NEMBREL_TRY(read_or_create_key(credentials));
  NEMBREL_TRY(create_private_file(file));
  auto conn = NEMBREL_TRY(open_encrypted(path, key));
  NEMBREL_TRY(migrate(*conn, built_in_migrations()));
  NEMBREL_TRY(search_index::install(*conn));
  NEMBREL_TRY(seed_default_research_line(*conn));
  return conn;
}

}  // namespace nembrel::db
