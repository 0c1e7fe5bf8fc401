// A back end started on a fresh encrypted store in a temporary folder, for the record
// benchmarks: calls go through the real dispatcher, and the same connection is reachable for
// the baselines that run the bare SQL.
#pragma once

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/platform/credential_store.h"

namespace nembrel::bench {

using Clock = std::chrono::steady_clock;

class BenchApp {
 public:
  // A store of its own with its key in memory, removed at the end.
  BenchApp();
  // The store a `nembrel` child started with the same environment opens: the data folder of
  // $XDG_DATA_HOME and the key store NEMBREL_KEYRING names. Left in place at the end.
  struct Shared {};
  explicit BenchApp(Shared);
  ~BenchApp();
  // Runs one command through the dispatcher; exits the process on a failure reply.
  json::value call(std::string_view command, const json::value& args);
  // The raw connection. Only for use between calls, on this thread.
  sqlite3* raw();
  db::Connection& connection();

 private:
  class Host;
  void start(std::unique_ptr<platform::CredentialStore> credentials);
  std::filesystem::path dir_;  // removed at the end unless empty
  std::unique_ptr<Host> host_;
  std::unique_ptr<Application> app_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Prepares, binds text parameters, steps through every row touching each column's value the
// way a reader would, and finalizes: the bare cost of one statement. Exits on a store error.
void run_bare(sqlite3* db, std::string_view sql, const std::vector<std::string_view>& params);

}  // namespace nembrel::bench
