// The store opener run once at start-up: finds or creates the database key in the credential
// store, opens and unlocks nembrel.sqlite in the data folder, applies the connection settings,
// runs the pending migrations and seeds the default research line.
//
// Each migration runs together with its _migration record in one transaction, so a failed
// migration leaves nothing behind and simply runs again at the next start.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/db/migrations.h"
#include "nembrel_lib/platform/credential_store.h"
#include "nembrel_lib/util/app_id.h"

namespace nembrel::db {

inline constexpr const char* kKeyService = kAppId;
inline constexpr const char* kKeyAccount = "db-key";
inline constexpr const char* kDatabaseFile = "nembrel.sqlite";

// The stored key, or a new one (32 lower-case hex digits of a fresh UUID v4) written first.
Result<std::string> read_or_create_key(platform::CredentialStore& credentials);

// Opens `path` and applies, in order: key, cipher_compatibility 4, journal_mode WAL,
// foreign_keys ON. A key that does not match the file fails with SQLite's
// "file is not a database".
Result<std::unique_ptr<Connection>> open_encrypted(const std::string& path, const std::string& key);

// Creates _migration if needed and runs every migration of `migrations` not yet recorded.
Status migrate(Connection& conn, std::span<const Migration> migrations);

// Inserts "La mia linea di ricerca" when there is no research line at all.
Status seed_default_research_line(Connection& conn);

// The whole start-up sequence on `data_dir` (created 0700 if missing). A database file with
// content but no key in `credentials` fails with a text saying the key is missing; no new key
// is made for it. A new database file is created 0600 before SQLite opens it.
Result<std::unique_ptr<Connection>> init(const std::filesystem::path& data_dir,
                                         platform::CredentialStore& credentials);

}  // namespace nembrel::db
