// A back end on a fresh encrypted store in a temporary folder, with a host that answers
// dialogs from a queue, for the data benchmarks. Calls go through the real dispatcher; the
// same connection is reachable for the bare-statement baselines.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A /proc/self/status figure in bytes ("VmHWM", "VmRSS").
inline long long proc_status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(std::string(key) + ":", 0) == 0)
      return std::atoll(line.c_str() + line.find(':') + 1) * 1024;
  }
  return 0;
}

// Resets VmHWM to the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class DataBenchApp {
 public:
  class Host : public host::Host {
   public:
    explicit Host(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void emit(std::string_view, const json::value&) override {}
    std::optional<std::string> show_dialog(const host::DialogRequest&) override {
      if (answers.empty()) return std::nullopt;
      auto a = answers.front();
      answers.pop_front();
      return a;
    }
    Result<std::filesystem::path> app_data_dir() override { return dir_; }
    std::deque<std::string> answers;

   private:
    std::filesystem::path dir_;
  };

  DataBenchApp()
      : dir_(std::filesystem::temp_directory_path() / ("nembrel-bench-" + new_uuid())),
        host_(dir_ / "data") {
    auto started = Application::start(host_, platform::make_memory_credential_store());
    if (!started) die("start: " + started.message());
    app_ = std::move(started).value();
  }
  ~DataBenchApp() {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  json::value call(std::string_view command, const json::value& args) {
    auto reply = commands::dispatch(commands::all_commands(), app_->context(), command, args);
    if (!reply) die(std::string(command) + ": " + reply.message());
    return std::move(reply).value();
  }
  db::Connection& connection() { return connection_guard(); }
  Host& host() { return host_; }
  const std::filesystem::path& dir() const { return dir_; }

  [[noreturn]] static void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
  }

 private:
  db::Connection& connection_guard() {
    auto guard = app_->context().db.lock();
    if (!guard) die(guard.message());
    return *guard.value();  // used only between calls, on this thread
  }
  std::filesystem::path dir_;
  Host host_;
  std::unique_ptr<Application> app_;
};

}  // namespace nembrel::bench
