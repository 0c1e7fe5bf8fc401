#include "nembrel_lib/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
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

// ---- the supervisor of a contained child ----
//
// It runs in a fork of this multi-threaded process, so it may only make async-signal-safe
// calls: no allocation, no locks, nothing of the C++ library. Everything it needs is prepared
// before the fork.

// What the supervisor asks of its own signals: SIGCHLD (a descendant ended), SIGTERM (stop
// gently: pass it on), SIGUSR1 (stop now: kill what is left).
constexpr int kStopNow = SIGUSR1;

struct SupervisorPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: keep ours
  int in, out, err;
  int report;  // write end of the pipe that carries an errno when the program cannot start
};

// Writes the errno of a failed start to the report pipe.
void report_errno(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

// The parent of `pid` as /proc tells it, or -1 when it cannot be read (the process is gone).
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  size_t at = 6;
  for (const char* c = pid_text; *c && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  // "pid (name) S ppid ...": the name may hold anything, ')' included, so the last ')' ends it.
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == ')') close_paren = i;
  }
  ssize_t i = close_paren + 4;  // past ") S "
  if (close_paren < 0 || i >= n) return -1;
  pid_t parent = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) parent = parent * 10 + (text[i] - '0');
  return parent;
}

// Sends `sig` to every process below this one, however deep. One pass over /proc collects each
// process with its parent; the tree is then marked from here downward.
void signal_descendants(int sig) {
  constexpr size_t kMax = 4096;
  pid_t pids[kMax];
  pid_t parents[kMax];
  bool below[kMax];
  size_t count = 0;
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[8192];
  long n;
  while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->reclen;
      pid_t pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || count == kMax) continue;
      const pid_t parent = parent_of(entry->name);
      if (parent < 0) continue;
      pids[count] = pid;
      parents[count] = parent;
      below[count] = false;
      ++count;
    }
  }
  ::close(dir);
  const pid_t self = ::getpid();
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count; ++i) {
      if (below[i]) continue;
      bool under = parents[i] == self;
      for (size_t j = 0; !under && j < count; ++j) under = below[j] && pids[j] == parents[i];
      if (under) below[i] = grew = true;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (below[i]) ::kill(pids[i], sig);
  }
}

// Kills and reaps everything below; records the program's status when it is among them.
void kill_descendants(pid_t program, int& status, bool& ended) {
  for (;;) {
    signal_descendants(SIGKILL);
    int raw = 0;
    const pid_t r = ::waitpid(-1, &raw, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;  // no child left: as a subreaper, nothing of the run is left
    if (r == program) {
      status = raw;
      ended = true;
    }
  }
}

// Ends this process the way the program ended.
[[noreturn]] void exit_like(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    ::prctl(PR_SET_DUMPABLE, 0);  // the program's crash is not ours to dump
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::kill(::getpid(), sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The supervisor's whole life, in the forked process.
[[noreturn]] void supervise(const SupervisorPlan& plan) {
  // The signals we wait for are blocked first, so none of them can end us on its way in.
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, kStopNow);
  ::sigprocmask(SIG_SETMASK, &waited, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The streams in place, the report pipe as descriptor 3, nothing else of ours kept.
  if (::dup2(plan.in, 0) < 0 || ::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0 ||
      (plan.report != 3 && ::dup2(plan.report, 3) < 0)) {
    report_errno(plan.report, errno);
    ::_exit(127);
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    rlimit limit{};
    int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                  ? static_cast<int>(limit.rlim_cur)
                  : 65536;
    for (int fd = 4; fd < top; ++fd) ::close(fd);
  }

  const pid_t program = ::_Fork();
  if (program == 0) {
    if (plan.cwd && ::chdir(plan.cwd) != 0) {
      report_errno(3, errno);
      ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    report_errno(3, errno);
    ::_exit(127);
  }
  if (program < 0) {
    report_errno(3, errno);
    ::_exit(127);
  }
  // Only the program and what it starts hold the streams: their end is the output's end.
  for (int fd = 0; fd <= 3; ++fd) ::close(fd);

  int status = 0;
  bool ended = false;
  bool stopping = false;
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&waited, &info);
    if (sig == SIGTERM) {
      stopping = true;
      signal_descendants(SIGTERM);
    } else if (sig == kStopNow) {
      kill_descendants(program, status, ended);
      if (ended) exit_like(status);
      ::_exit(1);
    } else if (sig == SIGCHLD) {
      int raw = 0;
      pid_t r;
      while ((r = ::waitpid(-1, &raw, WNOHANG)) > 0) {
        if (r == program) {
          status = raw;
          ended = true;
        }
      }
      // A stopped run ends once nothing of it is left (or when told to stop now); one that
      // ended by itself ends with its program.
      const bool none_left = r < 0 && errno == ECHILD;
      if (ended && (!stopping || none_left)) exit_like(status);
    }
  }
}

// Forks the supervisor of a contained child and waits until the program has started (its end
// of the report pipe closes on exec) or could not (it sends the errno).
Result<pid_t> start_supervised(SupervisorPlan plan) {
  Pipe report = NEMBREL_TRY(make_pipe());
  plan.report = report.write.get();
  // _Fork runs no fork handlers of other libraries, which could take locks held by threads
  // the fork does not copy.
  const pid_t pid = ::_Fork();
  if (pid < 0) return fail(ErrorKind::Process, system_text(errno));
  if (pid == 0) supervise(plan);
  report.write.reset();
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof err)) return pid;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return fail(ErrorKind::Process, system_text(err));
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
  bool contained = false;            // pid is a supervisor (see the header)
  std::mutex mutex;                  // guards status, killing and signalling
  std::condition_variable unkilled;  // killing fell to zero
  std::optional<ExitStatus> status;  // set once the child is reaped
  int killing = 0;                   // kill() calls under way: they hold the child unreaped
  std::mutex drain_mutex;            // guards joining the drain thread
  std::thread drainer;

  ~State() {
    std::lock_guard lock(drain_mutex);
    if (drainer.joinable()) drainer.join();
  }

  // Reaps the child if it has exited. Caller holds `mutex`. While a kill() is under way the
  // child stays unreaped, so that its pid, which is also its process group's id, cannot be
  // reused before the group has had its SIGKILL.
  void reap_if_exited() {
    if (status || killing > 0) return;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) status = decode(raw);
  }

  // True once the child has exited, reaped or not.
  bool exited() {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 || info.si_pid == pid;
  }

  // Sends `sig` to the child and its process group while the child is known unreaped (its pid
  // cannot have been recycled then). Caller holds `mutex`.
  void signal_group(int sig) {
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
      std::unique_lock lock(mutex);
      unkilled.wait(lock, [&] { return killing == 0; });
      reap_if_exited();
      result = status;
    }
    join_drain();
    if (!result) return fail(ErrorKind::Process, system_text(wait_error ? wait_error : ECHILD));
    return *result;
  }

  // True while a process of the child's group other than a zombie is left.
  bool group_running() const {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      UniqueFd fd(::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) continue;
      char buffer[512];
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n <= 0) continue;
      const std::string_view text(buffer, static_cast<size_t>(n));
      // "pid (name) S ppid pgrp ...": the name may hold anything, so the last ')' ends it.
      const auto close = text.rfind(')');
      if (close == std::string_view::npos || close + 2 >= text.size()) continue;
      std::istringstream fields(std::string(text.substr(close + 2)));
      char state = 0;
      long parent = 0, group = 0;
      if (fields >> state >> parent >> group && group == pid && state != 'Z') return true;
    }
    return false;
  }

  // Waits up to `grace` for the child to exit and, without a supervisor to do it, for the
  // rest of its group too.
  void await_exit(std::chrono::milliseconds grace) {
    auto deadline = std::chrono::steady_clock::now() + grace;
    while ((!exited() || (!contained && group_running())) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Result<ExitStatus> kill(std::chrono::milliseconds grace) {
    bool ended = false;
    {
      std::lock_guard lock(mutex);
      reap_if_exited();
      ended = status.has_value();
      if (!ended) {
        ++killing;
        signal_group(SIGTERM);
      }
    }
    if (ended) return wait();
    await_exit(grace);
    if (contained) {
      // The supervisor kills and reaps whatever of the run is left, then ends; SIGKILL below
      // is only for a supervisor that cannot.
      {
        std::lock_guard lock(mutex);
        if (!status) ::kill(pid, kStopNow);
      }
      await_exit(grace);
    }
    {
      std::lock_guard lock(mutex);
      // Whether the leader has ended or not, nothing of its group outlives the grace period.
      signal_group(SIGKILL);
      --killing;
    }
    unkilled.notify_all();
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
  state->contained = options.contain;
  if (options.contain) {
    state->pid = NEMBREL_TRY(start_supervised({
        .path = path.c_str(),
        .argv = argv.data(),
        .envp = envp.data(),
        .cwd = options.cwd.empty() ? nullptr : options.cwd.c_str(),
        .in = input.get(),
        .out = out.child_end.get(),
        .err = err.child_end.get(),
        .report = -1,
    }));
  } else {
    int rc =
        ::posix_spawn(&state->pid, path.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return fail(ErrorKind::Process, system_text(rc));
  }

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
