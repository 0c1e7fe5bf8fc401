// Test fixtures for the remote code: the real collaboration server (dist-server/index.js) on a
// free 127.0.0.1 port with a temporary data folder, and small Node scripts of our own that
// misbehave on purpose. Header-only so every test binary that talks to a server can use it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nembrel_lib/util/json.h"
#include "support/test_support.h"

// Declared for the parent's environment, which each child inherits.
extern char** environ;

namespace nembrel::testing {

inline std::filesystem::path repo_root() { return std::filesystem::path(NEMBREL_SOURCE_DIR); }

// Binds port 0 on loopback so the kernel picks an unused port, reads it back, then closes the
// socket and returns the number for the server to bind.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A node child with stdin and stdout on pipes (stderr to `log`). Killed and reaped on
// destruction.
class NodeProcess {
 public:
  // Both pipes are close-on-exec so the parent's ends never reach the child; the dup2 copies onto
  // 0 and 1 do not carry that flag and stay open across exec.
  NodeProcess(std::vector<std::string> argv, std::vector<std::string> extra_env,
              const std::filesystem::path& log) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // Stderr opens the log in append mode, creating it if needed.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> env_store;
    // The child sees the whole parent environment followed by the extra entries.
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp, args;
    // The pointers refer into env_store and argv, which stay alive until posix_spawnp has
    // returned.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp searches PATH for args[0], so node need not be an absolute path.
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (rc != 0) throw std::runtime_error("cannot start node: " + std::string(strerror(rc)));
  }
  ~NodeProcess() {
    ::close(in_);
    ::close(out_);
    // SIGKILL gives the child no chance to linger, and waitpid reaps it so no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // One line of the child's stdout (without the newline); empty at end of output.
  std::string read_line() {
    std::string line;
    char c;
    // Reads one byte at a time so nothing past the newline is consumed; an empty line and end of
    // output look the same.
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The real collaboration server, started once per test binary (first use) and killed at exit.
class CollabServer {
 public:
  // A function-local static: built on first call, with thread-safe initialisation, and destroyed
  // at program exit, which kills the server and removes its folder.
  static CollabServer& shared() {
    static CollabServer server;
    return server;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& admin_username() const { return admin_user_; }
  const std::string& admin_password() const { return admin_password_; }
  const std::filesystem::path& data_dir() const { return data_.path(); }

 private:
  CollabServer() {
    auto entry = repo_root() / "dist-server" / "index.js";
    if (!std::filesystem::exists(entry)) {
      // When the built entry point is absent, the server is built once with npm before starting.
      std::string build =
          "cd '" + (repo_root() / "server").string() + "' && npm run build >/dev/null 2>&1";
      if (std::system(build.c_str()) != 0 || !std::filesystem::exists(entry)) {
        throw std::runtime_error(
            "dist-server/index.js is missing and `cd server && npm run build` failed: " +
            std::string("run `cd server && npm ci && npm run build` first"));
      }
    }
    port_ = free_port();
    process_ = std::make_unique<NodeProcess>(
        std::vector<std::string>{"node", entry.string()},
        std::vector<std::string>{"NEMBREL_PORT=" + std::to_string(port_),
                                 "NEMBREL_DATA_DIR=" + data_.path().string(),
                                 "NEMBREL_LOG_LEVEL=warn"},
        data_.path() / "server.log");
    auto credentials = data_.path() / "admin-credentials.json";
    // The credentials file appearing is taken as the sign of a started server; the wait gives up
    // after 300 polls of 50 ms, 15 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(credentials); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(credentials);
    std::stringstream text;
    text << in.rdbuf();
    // If the file never appeared the stream is empty, parsing fails and the constructor throws
    // with the log's path.
    auto parsed = parse_json(text.str());
    if (!parsed || !parsed->is_object()) {
      throw std::runtime_error("collaboration server did not start; see " +
                               (data_.path() / "server.log").string());
    }
    admin_user_ = std::string(parsed->as_object().at("username").as_string());
    admin_password_ = std::string(parsed->as_object().at("password").as_string());
  }

  // data_ is declared before process_, so on destruction the server is killed before its data
  // folder goes.
  TempDir data_;
  int port_ = 0;
  std::unique_ptr<NodeProcess> process_;
  std::string admin_user_;
  std::string admin_password_;
};

// A fixture script from tests/remote/fixtures (or another folder) that prints its port first.
class FixtureServer {
 public:
  // The script gets the path of the server's node_modules in an environment variable and must
  // print its port as its first stdout line.
  explicit FixtureServer(const std::filesystem::path& script, std::vector<std::string> args = {}) {
    std::vector<std::string> argv{"node", script.string()};
    for (auto& a : args) argv.push_back(a);
    process_ = std::make_unique<NodeProcess>(
        argv,
        std::vector<std::string>{"NEMBREL_SERVER_MODULES=" +
                                 (repo_root() / "server" / "node_modules").string()},
        log_.path() / "fixture.log");
    std::string first = process_->read_line();
    if (first.empty()) throw std::runtime_error("fixture server did not start: " + script.string());
    // std::stoi throws if that line is not a number.
    port_ = std::stoi(first);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  NodeProcess& process() { return *process_; }

 private:
  // Declared before process_, so the log folder outlives the process.
  TempDir log_;
  std::unique_ptr<NodeProcess> process_;
  int port_ = 0;
};

inline std::filesystem::path remote_fixture(const char* name) {
  return repo_root() / "tests" / "remote" / "fixtures" / name;
}

// Signs `app` in to the server at `url` as a connection named "srv"; returns the connection id.
inline std::string login(TestApp& app, const std::string& url, const std::string& user,
                         const std::string& password) {
  // The login reply's id is the connection id used by later remote calls.
  auto reply =
      app.ok("connections_login", json::object{{"input", json::object{{"name", "srv"},
                                                                      {"url", url},
                                                                      {"username", user},
                                                                      {"password", password}}}});
  return std::string(reply.as_object().at("id").as_string());
}

// Signs `app` in to the shared real server as its administrator.
inline std::string login_admin(TestApp& app) {
  // The first call here starts the shared server.
  auto& server = CollabServer::shared();
  return login(app, server.url(), server.admin_username(), server.admin_password());
}

}  // namespace nembrel::testing
