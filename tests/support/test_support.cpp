/*
 * Gives the tests a real application and real child processes to work with. TestApp starts the
 * Application on a uniquely named temporary directory, removed on destruction, with an in-memory
 * credential store, and sends commands by name through the normal dispatcher. Its TestHost stores,
 * under one mutex, every event and dialog request the application produces, so tests can read them
 * from any thread; it answers dialogs from a queue after running an optional one-shot hook. Child
 * programs either run to completion, with files for their standard streams, or keep running, with
 * their stdout read line by line under a deadline until stop sends SIGTERM and then SIGKILL.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "nembrel_lib/util/uuid.h"

// environ is the inherited environment, which merged_environment copies for spawned children.
extern char** environ;

namespace nembrel::testing {

TempDir::TempDir() {
  // A UUID in the name keeps concurrent test runs from sharing a directory.
  path_ = std::filesystem::temp_directory_path() / ("nembrel-test-" + new_uuid());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TestHost::emit(std::string_view event, const json::value& payload) {
  // Events may be emitted from other threads while a test polls events(), hence the lock.
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::optional<std::string> TestHost::show_dialog(const host::DialogRequest& request) {
  // The one-shot hook is taken out under the lock but run without it, so it may call back into
  // this TestHost, for example to queue an answer, without deadlocking.
  std::function<void()> while_open;
  {
    std::lock_guard lock(mutex_);
    while_open = std::exchange(while_open_, nullptr);
  }
  if (while_open) while_open();
  std::lock_guard lock(mutex_);
  dialogs_.push_back(request);
  // Every request is recorded before an answer is looked up; answers are used in queue order, and
  // with none queued the call returns nullopt.
  if (answers_.empty()) return std::nullopt;
  auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::vector<std::pair<std::string, json::value>> TestHost::events() {
  // Returns a copy, so callers can iterate while other threads keep emitting.
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<host::DialogRequest> TestHost::dialogs() {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void TestHost::while_next_dialog_open(std::function<void()> f) {
  std::lock_guard lock(mutex_);
  while_open_ = std::move(f);
}

void TestHost::queue_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(path));
}

// host_ takes its data directory from dir_, so dir_ must be constructed first.
TestApp::TestApp() : host_(dir_.path() / "data") {
  auto started = Application::start(host_, platform::make_memory_credential_store());
  // A failed start throws, so no TestApp exists without a running Application.
  if (!started) throw std::runtime_error("test app failed to start: " + started.message());
  app_ = std::move(started).value();
}

Result<json::value> TestApp::call(std::string_view command, std::string_view args) {
  auto parsed = parse_json(args);
  // Malformed JSON in a test's arguments becomes an InvalidInput result and never reaches
  // dispatch.
  if (!parsed) return fail(ErrorKind::InvalidInput, "bad test arguments: " + parsed.message());
  return call(command, parsed.value());
}

Result<json::value> TestApp::call(std::string_view command, const json::value& args) {
  return commands::dispatch(commands::all_commands(), app_->context(), command, args);
}

json::value TestApp::ok(std::string_view command, const json::value& args) {
  auto reply = call(command, args);
  // A failure is recorded but is not fatal: the caller gets a null value and the test goes on.
  EXPECT_TRUE(reply.ok()) << command << ": " << (reply.ok() ? "" : reply.message());
  return reply.ok() ? reply.value() : json::value();
}

db::Connection& TestApp::connection() {
  auto guard = app_->context().db.lock();
  return *guard.value();
}

namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  // Inherited entries whose name is overridden are dropped, then the overrides are appended: with
  // PATH=/x given, the inherited PATH is replaced. An entry with no '=' is compared as a whole.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  TempDir io;
  // Files carry the child's streams instead of pipes, so a child writing much output cannot block
  // on a full pipe while the parent waits.
  const auto in_path = io.path() / "in", out_path = io.path() / "out", err_path = io.path() / "err";
  std::ofstream(in_path) << input;

  auto env_strings = merged_environment(env);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn needs mutable char* arrays, so the strings are copied and both arrays end in
  // nullptr.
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
  // posix_spawn takes args[0] as a path and does not search PATH.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure returns the default ProcessResult without waiting.
  if (rc != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus the signal number, as a shell would report it.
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

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the copy made by dup2 onto stdout,
  // which does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  auto env_strings = merged_environment(env);
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, and stderr is inherited from the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) {
    ::close(out_fd_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  stop();
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> read_line_from(int fd, std::string& pending,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // pending keeps the bytes after the newline for the next call: with pending "a\nb" the call
    // returns "a" and leaves "b".
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or interruption loops back, and the recomputed time left ends the wait once
    // the deadline passes.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error returns nullopt and leaves any partial line in pending.
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
  return read_line_from(out_fd_, pending_, timeout);
}

int BackgroundProcess::stop() {
  // A second stop, or one on a process never started, returns the stored status.
  if (reaped_ || pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // SIGTERM gets up to 100 checks 50 ms apart, about 5 s, before SIGKILL and a blocking wait.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  if (reaped_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    // Unlike stop, a timeout here leaves the process running and returns nullopt.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string nembrel_binary() {
  const char* path = std::getenv("NEMBREL_BINARY");
  // NEMBREL_BINARY overrides the program path; otherwise the bare name nembrel is returned.
  return path ? path : "nembrel";
}

}  // namespace nembrel::testing
