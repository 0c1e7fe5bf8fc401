/*
 * Starts a back end for the record benchmarks, either on a fresh store in a temporary folder named
 * after the process id with its key held in memory, or on the data folder under XDG_DATA_HOME with
 * the default credential store. Both constructors build the Host before start, which hands it to
 * Application::start; the destructor resets the application before deleting the folder. call runs
 * commands through the dispatcher and exits on a failure reply, while run_bare runs a statement
 * directly and reads every column of every row.
 */
#include "bench_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "nembrel_lib/platform/credential_store.h"

namespace nembrel::bench {

// Emits no events, answers every dialog with no choice and reports the data folder it was given.
class BenchApp::Host : public host::Host {
 public:
  explicit Host(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view, const json::value&) override {}
  std::optional<std::string> show_dialog(const host::DialogRequest&) override {
    return std::nullopt;
  }
  Result<std::filesystem::path> app_data_dir() override { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The folder name carries the process id, so benchmarks running at the same time get separate
// folders.
BenchApp::BenchApp()
    : dir_(std::filesystem::temp_directory_path() /
           ("nembrel-records-bench-" + std::to_string(getpid()))),
      host_(std::make_unique<Host>(dir_ / "data")) {
  start(platform::make_memory_credential_store());
}

// dir_ stays empty here, so the destructor leaves the shared data folder in place.
BenchApp::BenchApp(Shared) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!data_home) {
    std::fprintf(stderr, "XDG_DATA_HOME is not set\n");
    std::exit(1);
  }
  host_ = std::make_unique<Host>(std::filesystem::path(data_home) / "com.tarvane.nembrel");
  auto credentials = platform::default_credential_store();
  if (!credentials) {
    std::fprintf(stderr, "no credential store: %s\n", credentials.message().c_str());
    std::exit(1);
  }
  start(std::move(credentials).value());
}

// Exits the process with the start-up message if the application cannot start, so no caller sees a
// BenchApp without one.
void BenchApp::start(std::unique_ptr<platform::CredentialStore> credentials) {
  auto started = Application::start(*host_, std::move(credentials));
  if (!started) {
    std::fprintf(stderr, "start-up failed: %s\n", started.message().c_str());
    std::exit(1);
  }
  app_ = std::move(started).value();
}

BenchApp::~BenchApp() {
  // The application is reset first, so the store is closed before its files are removed.
  app_.reset();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

json::value BenchApp::call(std::string_view command, const json::value& args) {
  auto reply = commands::dispatch(commands::all_commands(), app_->context(), command, args);
  if (!reply) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(command.size()), command.data(),
                 reply.message().c_str());
    std::exit(1);
  }
  return std::move(reply).value();
}

db::Connection& BenchApp::connection() {
  auto guard = app_->context().db.lock();
  return *guard.value();
}

sqlite3* BenchApp::raw() { return connection().handle(); }

void run_bare(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& params) {
  sqlite3_stmt* stmt = nullptr;
  auto die = [&] {
    std::fprintf(stderr, "bare statement failed: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  };
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    die();
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLITE_TRANSIENT makes SQLite copy each parameter, and the explicit length means the views
    // need not end in a zero byte.
    sqlite3_bind_text64(stmt, static_cast<int>(i + 1), params[i].data(), params[i].size(),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int rc;
  size_t touched = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      // Text columns add their byte length and other columns their integer value, so every column
      // of every row is read as a caller would.
      if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
        touched += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
        (void)sqlite3_column_text(stmt, c);
      } else {
        touched += static_cast<size_t>(sqlite3_column_int64(stmt, c));
      }
    }
  }
  // Any result other than SQLITE_DONE exits with the connection's error message.
  if (rc != SQLITE_DONE) die();
  sqlite3_finalize(stmt);
  // Storing the sum in a volatile keeps the column reads from being dropped as unused work.
  static volatile size_t sink;
  sink = touched;
}

}  // namespace nembrel::bench
