// Shared test fixtures: temporary folders, an in-process application on a real SQLCipher file
// with an in-memory credential store, and a runner for the real nembrel binary.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/host/host.h"

namespace nembrel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A host that records events and answers dialogs from a queue (empty queue: cancelled).
class TestHost : public host::Host {
 public:
  explicit TestHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  void emit(std::string_view event, const json::value& payload) override;
  std::optional<std::string> show_dialog(const host::DialogRequest& request) override;
  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }

  std::vector<std::pair<std::string, json::value>> events();
  std::vector<host::DialogRequest> dialogs();
  void queue_dialog_answer(std::optional<std::string> path);
  // Runs `f` once, while the next dialog is open (the command is waiting on the user).
  void while_next_dialog_open(std::function<void()> f);

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::value>> events_;
  std::vector<host::DialogRequest> dialogs_;
  std::deque<std::optional<std::string>> answers_;
  std::function<void()> while_open_;
};

// An application started on a fresh data folder with an in-memory credential store.
class TestApp {
 public:
  TestApp();
  // Calls a command through the dispatcher; `args` is a JSON object text.
  Result<json::value> call(std::string_view command, std::string_view args = "{}");
  Result<json::value> call(std::string_view command, const json::value& args);
  // Like call() but fails the test on a failure reply.
  json::value ok(std::string_view command, const json::value& args = json::object());
  db::Connection& connection();  // bypasses the lock: only between calls
  commands::AppContext& context() { return app_->context(); }
  TestHost& host() { return host_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  TestHost host_;
  std::unique_ptr<Application> app_;
};

// The next line `fd` gives, reading more into `pending` as needed; nullopt at the end of the
// output or when `timeout` has passed.
std::optional<std::string> read_line_from(int fd, std::string& pending,
                                          std::chrono::milliseconds timeout);

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with extra environment variables, feeding `input` on stdin; waits for it.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "");

// A child process left running while the test talks to it (a server). Its stdout is read line
// by line; stderr goes to the test's own. Killed (SIGTERM, then SIGKILL) and reaped on
// destruction.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of stdout, or nullopt at end of output or after `timeout`.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends SIGTERM and waits; returns the exit status.
  int stop();
  // Waits for the process to end by itself; its exit status, or nullopt after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = -1;
};

// Path of the built nembrel executable (from the NEMBREL_BINARY environment variable).
std::string nembrel_binary();

}  // namespace nembrel::testing
