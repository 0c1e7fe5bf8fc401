#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "nembrel_lib/util/uuid.h"

extern char** environ;

namespace nembrel::testing {

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() / ("nembrel-test-" + new_uuid());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TestHost::emit(std::string_view event, const json::value& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::optional<std::string> TestHost::show_dialog(const host::DialogRequest& request) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(request);
  if (answers_.empty()) return std::nullopt;
  auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::vector<std::pair<std::string, json::value>> TestHost::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<host::DialogRequest> TestHost::dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void TestHost::queue_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(path));
}

TestApp::TestApp() : host_(dir_.path() / "data") {
  auto started = Application::start(host_, platform::make_memory_credential_store());
  if (!started) throw std::runtime_error("test app failed to start: " + started.message());
  app_ = std::move(started).value();
}

Result<json::value> TestApp::call(std::string_view command, std::string_view args) {
  auto parsed = parse_json(args);
  if (!parsed) return fail("bad test arguments: " + parsed.message());
  return call(command, parsed.value());
}

Result<json::value> TestApp::call(std::string_view command, const json::value& args) {
  return commands::dispatch(commands::all_commands(), app_->context(), command, args);
}

json::value TestApp::ok(std::string_view command, const json::value& args) {
  auto reply = call(command, args);
  EXPECT_TRUE(reply.ok()) << command << ": " << (reply.ok() ? "" : reply.message());
  return reply.ok() ? reply.value() : json::value();
}

db::Connection& TestApp::connection() {
  auto guard = app_->context().db.lock();
  return *guard.value();
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  TempDir io;
  const auto in_path = io.path() / "in", out_path = io.path() / "out", err_path = io.path() / "err";
  std::ofstream(in_path) << input;

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ProcessResult result;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

std::string nembrel_binary() {
  const char* path = std::getenv("NEMBREL_BINARY");
  return path ? path : "nembrel";
}

}  // namespace nembrel::testing
