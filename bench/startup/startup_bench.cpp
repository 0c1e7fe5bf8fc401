// Start-up cost: process start to the first reply of `nembrel call db_health` on an existing
// store, against the floor of opening the same file bare (open, key, first read), which is
// dominated by SQLCipher's key derivation. Both are measured here, interleaved, and the
// medians compared.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nembrel_lib/db/store.h"
#include "nembrel_lib/platform/credential_store.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double run_nembrel_call() {
  const char* argv[] = {NEMBREL_BINARY_PATH, "call", "db_health", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "nembrel call db_health failed\n");
    std::exit(1);
  }
  return elapsed;
}

double bare_open(const std::string& path, const std::string& key) {
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  sqlite3_close_v2(db);
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // Both sides on one CPU (the child inherits the mask): on a virtual machine the CPUs can run at
  // different speeds from moment to moment, which would otherwise swing the ratio both ways.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  const auto root =
      std::filesystem::temp_directory_path() / ("nembrel-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("NEMBREL_KEYRING", "file", 1);

  run_nembrel_call();  // creates and migrates the store
  auto credentials = nembrel::platform::default_credential_store();
  auto key = nembrel::db::read_or_create_key(*credentials.value());
  const auto path = (root / "data" / "com.tarvane.nembrel" / "nembrel.sqlite").string();

  constexpr int kRounds = 31;  // start-up times vary by several ms from run to run
  std::vector<double> app, floor;
  for (int i = 0; i < kRounds; ++i) {
    app.push_back(run_nembrel_call());
    floor.push_back(bare_open(path, key.value()));
  }
  std::filesystem::remove_all(root);
  const double a = median(app), f = median(floor);
  std::printf("startup: nembrel call db_health median %.1f ms, bare open+key+read median %.1f ms\n",
              a, f);
  std::printf("startup: ratio %.3f (goal <= 1.15)\n", a / f);
  return 0;
}
