// Child processes without a shell. A ChildProcess is started with posix_spawn from a program
// path and an argument vector, so no argument is ever read by a shell: spaces, quotes and `;`
// in a path or an argument reach the child as plain bytes.
//
//   auto child = NEMBREL_TRY(ChildProcess::spawn({
//       .program = "node",                       // a bare name is looked up on PATH
//       .args = {entry},
//       .cwd = data_dir,
//       .env = {{"NEMBREL_PORT", "4000"}},       // added to (or replacing in) our environment
//       .out = OutputSink::to_file(log_path),    // or ::discard(), or ::to_handler(fn)
//       .err = OutputSink::to_file(log_path),
//   }));
//   ...
//   child->kill();                               // SIGTERM, grace period, then SIGKILL; reaps
//
// A child started with `.contain = true` keeps all of its descendants in view: a small
// supervising process (a fork of ours that runs no code but the loop below) stands between us
// and the program. It is the subreaper of everything the program starts, so a process that
// leaves its parent or its process group (`setsid`, a double fork) is still below it. kill()
// asks it to pass SIGTERM to every descendant and, after the grace period, to SIGKILL every one
// that is left and reap them, whether or not the program itself has already ended. The child's
// pid() is the supervisor's; its exit status mirrors the program's. When the program ends by
// itself the supervisor ends with it, and what the program left running in the background is
// left alone, as without containment.
//
// What the child gets: stdin from /dev/null; stdout and stderr each discarded, appended to a
// file, or sent through a pipe to a handler; no other descriptor of ours; default signal
// dispositions and an empty signal mask; a process group of its own, so kill() also reaches
// the processes it started and a Ctrl-C in our terminal does not reach it.
//
// Piped output is drained by one thread per child that reads both pipes as data arrives
// (poll), so the child never stalls on a full pipe whatever it writes and in whatever order.
// Handlers run on that thread, one chunk at a time, never concurrently with each other; a
// handler may write the chunk to a file, so output need not be held in memory.
//
// Lifetime: the destructor never leaves a zombie. If the child has not been reaped it is
// killed (as kill() with the default grace period) and reaped, and the drain thread joined.
// To let a child outlive its owner, call detach(): a background thread then waits for it,
// keeps draining its pipes and reaps it.
//
// Thread safety: every member may be called from any thread; wait(), try_wait() and kill()
// can race safely. The child's pid stays valid for signalling until it is reaped inside this
// class (waitid with WNOWAIT), so kill() can never hit a recycled pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nembrel_lib/util/result.h"

namespace nembrel::platform {

// Receives one chunk of a child's output on the drain thread.
using OutputHandler = std::function<void(std::string_view chunk)>;

// Where one of the child's output streams goes.
class OutputSink {
 public:
  enum class Mode { Discard, File, Handler };
  enum class FileMode { Append, Truncate };

  static OutputSink discard() { return OutputSink(); }
  // The file is opened (created with mode 0644 as reduced by the umask) when the child starts;
  // failing to open it fails spawn(). Both streams may name the same file.
  static OutputSink to_file(std::filesystem::path path, FileMode mode = FileMode::Append);
  // Output goes through a pipe to `handler`, which runs on the drain thread.
  static OutputSink to_handler(OutputHandler handler);

  Mode mode() const { return mode_; }
  const std::filesystem::path& path() const { return path_; }
  FileMode file_mode() const { return file_mode_; }
  const OutputHandler& handler() const { return handler_; }

 private:
  OutputSink() = default;
  Mode mode_ = Mode::Discard;
  std::filesystem::path path_;
  FileMode file_mode_ = FileMode::Append;
  OutputHandler handler_;
};

struct SpawnOptions {
  // A path (anything containing '/'), used as it is, or a bare name looked up on PATH.
  std::string program = {};
  // The arguments after argv[0] (argv[0] is `program`).
  std::vector<std::string> args = {};
  // Working directory of the child; empty keeps ours. A missing folder fails spawn().
  std::filesystem::path cwd = {};
  // Variables added to our environment, replacing ours of the same name.
  std::vector<std::pair<std::string, std::string>> env = {};
  OutputSink out = OutputSink::discard();
  OutputSink err = OutputSink::discard();
  // Keep every descendant within reach of kill() (see above).
  bool contain = false;
};

// How a child ended.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int code = 0;    // exit code when Exited
  int signal = 0;  // signal number when Signaled

  bool success() const { return kind == Kind::Exited && code == 0; }
};

class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};

  // Starts the child. Fails, with the system's text for the cause (for example "No such file
  // or directory" for a missing program or working directory, "Permission denied" for a file
  // that is not executable), when it cannot be started; nothing is left running then.
  static Result<std::unique_ptr<ChildProcess>> spawn(SpawnOptions options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;

  // Blocks until the child has exited and every piped output has reached its handler (the
  // pipes are drained to their end first). Fails only when the child cannot be waited for.
  Result<ExitStatus> wait();
  // The exit status when the child has already exited (reaping it), else nullopt. Does not
  // wait for the drain: a handler may still be receiving the last chunks; wait() joins it.
  std::optional<ExitStatus> try_wait();
  // Sends SIGTERM to the child's process group, waits up to `grace` for the child and the rest
  // of its group to exit, then sends SIGKILL to what is left of the group, also when the child
  // itself has already ended (it is held unreaped meanwhile, so its group id cannot be reused);
  // returns once the child is reaped and its output drained. Killing a child that has already
  // been reaped only returns its status.
  Result<ExitStatus> kill(std::chrono::milliseconds grace = kDefaultGrace);
  // Gives the child up: a detached thread waits for it and reaps it; its output keeps going
  // to the sinks. The object then owns nothing (pid() returns -1, wait() fails).
  void detach();

  struct State;  // shared with the drain and reaper threads

 private:
  explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Output of a finished child collected in memory, for short-lived probes such as `which`.
struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `options` to the end with both streams captured (its sinks are ignored).
Result<CapturedRun> run_captured(SpawnOptions options);

// The first executable regular file named `name` in the folders of PATH (or of
// "/usr/local/bin:/usr/bin:/bin" when PATH is unset). A name containing '/' is returned as it
// is when it names an executable file. Empty PATH entries mean the current folder.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace nembrel::platform
