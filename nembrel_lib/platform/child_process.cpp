#include "nembrel_lib/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "nembrel_lib/platform/fd.h"

extern char** environ;

namespace nembrel::platform {
namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

using Fd = UniqueFd;

// Moves a descriptor above the three standard ones (close-on-exec), so that dup2 onto 0, 1 or 2
// in the child never meets a descriptor that already has that number: that would leave the
// close-on-exec flag set and the child without the stream.
Result<Fd> above_std(int fd) {
  if (fd < 0) return fail(ErrorKind::Process, system_text(errno));
  Fd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(ErrorKind::Process, system_text(errno));
  return Fd(moved);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(ErrorKind::Process, system_text(errno));
  auto r = above_std(fds[0]);  // both calls run, so both descriptors are owned
  auto w = above_std(fds[1]);
  if (!r.ok()) return r.error();
  if (!w.ok()) return w.error();
  return Pipe{.read = std::move(r).value(), .write = std::move(w).value()};
}

// The child's end of one output stream and, for a pipe, our end with its handler.
struct StreamSetup {
  Fd child_end;
  Fd parent_end;
  OutputHandler handler;
};

Result<StreamSetup> prepare_stream(const OutputSink& sink) {
  StreamSetup setup;
  switch (sink.mode()) {
    case OutputSink::Mode::Discard:
      setup.child_end = NEMBREL_TRY(above_std(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
      break;
    case OutputSink::Mode::File: {
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                  (sink.file_mode() == OutputSink::FileMode::Append ? O_APPEND : O_TRUNC);
      int fd = ::open(sink.path().c_str(), flags, 0644);
      if (fd < 0) return fail(ErrorKind::File, sink.path().string() + ": " + system_text(errno));
      setup.child_end = NEMBREL_TRY(above_std(fd));
      break;
    }
    case OutputSink::Mode::Handler: {
      Pipe pipe = NEMBREL_TRY(make_pipe());
      setup.child_end = std::move(pipe.write);
      setup.parent_end = std::move(pipe.read);
      setup.handler = sink.handler();
      break;
    }
  }
  return setup;
}

// Our environment with `extra` added, later entries replacing earlier ones of the same name.
std::vector<std::string> build_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = std::string(*e);
  }
  for (const auto& [name, value] : extra) {
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = name + "=" + value;
  }
  std::vector<std::string> env;
  env.reserve(order.size());
  for (const auto& name : order) env.push_back(vars[name]);
  return env;
}

std::vector<char*> c_array(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {.kind = ExitStatus::Kind::Signaled, .signal = WTERMSIG(status)};
  return {.kind = ExitStatus::Kind::Exited, .code = WEXITSTATUS(status)};
}

// Reads every pipe until its end, handing each chunk to its handler. Runs on the drain thread.
void drain(std::vector<Fd> fds, std::vector<OutputHandler> handlers) {
  std::vector<char> buffer(64 * 1024);
  std::vector<bool> open(fds.size(), true);
  size_t remaining = fds.size();
  while (remaining > 0) {
    std::vector<pollfd> polls;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!open[i]) continue;
      polls.push_back({.fd = fds[i].get(), .events = POLLIN, .revents = 0});
      index.push_back(i);
    }
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot happen with valid descriptors; the pipes close with us
    }
    for (size_t p = 0; p < polls.size(); ++p) {
      if (polls[p].revents == 0) continue;
      size_t i = index[p];
      ssize_t n = ::read(fds[i].get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open[i] = false;
        fds[i].reset();
        --remaining;
        continue;
      }
      try {
        handlers[i](std::string_view(buffer.data(), static_cast<size_t>(n)));
      } catch (...) {
        // A failing handler loses its chunk; the child must still be drained.
      }
    }
  }
}

}  // namespace

OutputSink OutputSink::to_file(std::filesystem::path path, FileMode mode) {
  OutputSink sink;
  sink.mode_ = Mode::File;
  sink.path_ = std::move(path);
  sink.file_mode_ = mode;
  return sink;
}

OutputSink OutputSink::to_handler(OutputHandler handler) {
  OutputSink sink;
  sink.mode_ = Mode::Handler;
  sink.handler_ = std::move(handler);
  return sink;
}

struct ChildProcess::State {
  pid_t pid = -1;
  std::mutex mutex;                  // guards status and signalling
  std::optional<ExitStatus> status;  // set once the child is reaped
  std::mutex drain_mutex;            // guards joining the drain thread
  std::thread drainer;

  ~State() {
    std::lock_guard lock(drain_mutex);
    if (drainer.joinable()) drainer.join();
  }

  // Reaps the child if it has exited. Caller holds `mutex`.
  void reap_if_exited() {
    if (status) return;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) status = decode(raw);
  }

  // Sends `sig` to the child and its process group while the child is known unreaped (its pid
  // cannot have been recycled then).
  void signal(int sig) {
    std::lock_guard lock(mutex);
    reap_if_exited();
    if (status) return;
    ::kill(-pid, sig);
    ::kill(pid, sig);
  }

  void join_drain() {
    std::lock_guard lock(drain_mutex);
    if (drainer.joinable()) drainer.join();
  }

  std::optional<ExitStatus> try_wait() {
    std::lock_guard lock(mutex);
    reap_if_exited();
    return status;
  }

  Result<ExitStatus> wait() {
    // Wait without reaping, so the pid stays ours while another thread may signal it.
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    int wait_error = rc < 0 ? errno : 0;
    std::optional<ExitStatus> result;
    {
      std::lock_guard lock(mutex);
      reap_if_exited();
      result = status;
    }
    join_drain();
    if (!result) return fail(ErrorKind::Process, system_text(wait_error ? wait_error : ECHILD));
    return *result;
  }

  Result<ExitStatus> kill(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!try_wait() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    signal(SIGKILL);
    return wait();
  }
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(SpawnOptions options) {
  std::string path = options.program;
  if (path.find('/') == std::string::npos) {
    auto found = find_program(path);
    if (!found) return fail(ErrorKind::Process, system_text(ENOENT));
    path = found->string();
  }

  Fd input = NEMBREL_TRY(above_std(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  StreamSetup out = NEMBREL_TRY(prepare_stream(options.out));
  StreamSetup err = NEMBREL_TRY(prepare_stream(options.err));

  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, out.child_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err.child_end.get(), STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.actions, options.cwd.c_str());
  // Whatever else is open here (the store, sockets) is not the child's business.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

  SpawnAttr sa;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(options.args.size() + 1);
  argv_strings.push_back(options.program);
  for (auto& a : options.args) argv_strings.push_back(a);
  std::vector<std::string> env_strings = build_environment(options.env);
  std::vector<char*> argv = c_array(argv_strings);
  std::vector<char*> envp = c_array(env_strings);

  auto state = std::make_shared<State>();
  int rc =
      ::posix_spawn(&state->pid, path.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return fail(ErrorKind::Process, system_text(rc));

  // Our copies of the child's ends must close, or the pipes would never report their end.
  out.child_end.reset();
  err.child_end.reset();
  input.reset();

  std::vector<Fd> fds;
  std::vector<OutputHandler> handlers;
  for (StreamSetup* s : {&out, &err}) {
    if (!s->parent_end) continue;
    fds.push_back(std::move(s->parent_end));
    handlers.push_back(std::move(s->handler));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess(state));
  if (!fds.empty()) {
    try {
      state->drainer = std::thread(drain, std::move(fds), std::move(handlers));
    } catch (const std::system_error& e) {
      (void)state->kill(std::chrono::milliseconds(0));
      return fail(ErrorKind::Process, e.what());
    }
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  if (!state_->try_wait()) (void)state_->kill(kDefaultGrace);
  state_->join_drain();
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

Result<ExitStatus> ChildProcess::wait() {
  if (!state_) return fail(ErrorKind::Process, system_text(ECHILD));
  return state_->wait();
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!state_) return std::nullopt;
  return state_->try_wait();
}

Result<ExitStatus> ChildProcess::kill(std::chrono::milliseconds grace) {
  if (!state_) return fail(ErrorKind::Process, system_text(ECHILD));
  return state_->kill(grace);
}

void ChildProcess::detach() {
  if (!state_) return;
  auto state = std::move(state_);
  try {
    std::thread([state] { (void)state->wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread for a reaper: the child cannot be left as a zombie, so it is stopped instead.
    (void)state->kill(kDefaultGrace);
  }
}

Result<CapturedRun> run_captured(SpawnOptions options) {
  auto run = std::make_shared<CapturedRun>();
  options.out = OutputSink::to_handler([run](std::string_view s) { run->out.append(s); });
  options.err = OutputSink::to_handler([run](std::string_view s) { run->err.append(s); });
  auto child = NEMBREL_TRY(ChildProcess::spawn(std::move(options)));
  run->status = NEMBREL_TRY(child->wait());
  return std::move(*run);
}

namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace nembrel::platform
