#include "nembrel_lib/platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/test_support.h"

namespace nembrel::platform {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Running, as opposed to gone or a zombie left for whoever adopted it to reap.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(ChildProcessTest, ArgumentsReachTheChildVerbatimWithoutAShell) {
  // Each argument would do something different under a shell.
  std::vector<std::string> args = {
      "-c", R"(printf '%s|' "$@")", "x", "a b", "$(touch pwned)", "; rm -rf /tmp/x", "'\"", "*"};
  testing::TempDir dir;
  auto run = run_captured({.program = "sh", .args = args, .cwd = dir.path()});
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->out, "a b|$(touch pwned)|; rm -rf /tmp/x|'\"|*|");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(ChildProcessTest, WorkingDirectoryEnvironmentAndStdin) {
  testing::TempDir dir;
  auto run = run_captured({.program = "/bin/sh",
                           .args = {"-c", "pwd; echo \"$NEMBREL_PORT\"; cat; echo end"},
                           .cwd = dir.path(),
                           .env = {{"NEMBREL_PORT", "4321"}}});
  ASSERT_TRUE(run.ok()) << run.message();
  // stdin is /dev/null, so `cat` ends at once instead of waiting for us.
  EXPECT_EQ(run->out, std::filesystem::canonical(dir.path()).string() + "\n4321\nend\n");
}

TEST(ChildProcessTest, ExitCodesAndSignalsAreReported) {
  auto exited = run_captured({.program = "sh", .args = {"-c", "echo oops >&2; exit 3"}});
  ASSERT_TRUE(exited.ok());
  EXPECT_EQ(exited->status.kind, ExitStatus::Kind::Exited);
  EXPECT_EQ(exited->status.code, 3);
  EXPECT_EQ(exited->err, "oops\n");
  EXPECT_FALSE(exited->status.success());

  auto signaled = run_captured({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(signaled.ok());
  EXPECT_EQ(signaled->status.kind, ExitStatus::Kind::Signaled);
  EXPECT_EQ(signaled->status.signal, SIGKILL);
}

TEST(ChildProcessTest, StartFailuresAreValuesWithTheSystemText) {
  testing::TempDir dir;
  auto script = dir.path() / "not-executable.sh";
  std::ofstream(script) << "echo hi\n";
  struct Case {
    SpawnOptions options;
    std::string message;
  };
  Case cases[] = {
      {{.program = (dir.path() / "missing program").string()}, "No such file or directory"},
      {{.program = "nembrel-no-such-program-anywhere"}, "No such file or directory"},
      {{.program = script.string()}, "Permission denied"},
      {{.program = "true", .cwd = dir.path() / "no-such-dir"}, "No such file or directory"},
  };
  for (auto& c : cases) {
    auto child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.ok()) << c.options.program;
    EXPECT_EQ(child.message(), c.message) << c.options.program;
  }
}

TEST(ChildProcessTest, BothPipesAreDrainedSoALoudChildNeverStalls) {
  // 4 MiB on stderr before a single byte on stdout: a reader of stdout alone would deadlock.
  std::string out;
  size_t err_bytes = 0;
  std::mutex mutex;
  auto child = ChildProcess::spawn({.program = "sh",
                                    .args = {"-c", "head -c 4194304 /dev/zero >&2; echo done"},
                                    .out = OutputSink::to_handler([&](std::string_view s) {
                                      std::lock_guard lock(mutex);
                                      out.append(s);
                                    }),
                                    .err = OutputSink::to_handler([&](std::string_view s) {
                                      std::lock_guard lock(mutex);
                                      err_bytes += s.size();
                                    })});
  ASSERT_TRUE(child.ok()) << child.message();
  auto status = (*child)->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  EXPECT_EQ(out, "done\n");
  EXPECT_EQ(err_bytes, 4194304u);
}

TEST(ChildProcessTest, FileSinksAppendOrTruncateAndMayShareAFile) {
  testing::TempDir dir;
  auto log = dir.path() / "server.log";
  std::ofstream(log) << "old\n";
  auto child = ChildProcess::spawn({.program = "sh",
                                    .args = {"-c", "echo out; echo err >&2"},
                                    .out = OutputSink::to_file(log),
                                    .err = OutputSink::to_file(log)});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE((*child)->wait().ok());
  EXPECT_EQ(slurp(log), "old\nout\nerr\n");

  auto truncating =
      ChildProcess::spawn({.program = "echo",
                           .args = {"new"},
                           .out = OutputSink::to_file(log, OutputSink::FileMode::Truncate)});
  ASSERT_TRUE(truncating.ok());
  ASSERT_TRUE((*truncating)->wait().ok());
  EXPECT_EQ(slurp(log), "new\n");

  auto unwritable = ChildProcess::spawn(
      {.program = "true", .out = OutputSink::to_file(dir.path() / "no-dir" / "x.log")});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.message().find("No such file or directory"), std::string::npos);
}

TEST(ChildProcessTest, KillEscalatesToSigkillAndReachesGrandchildren) {
  // The shell ignores SIGTERM and keeps a grandchild that holds the output pipe open.
  std::atomic<bool> started = false;
  auto child = ChildProcess::spawn(
      {.program = "sh",
       .args = {"-c", "trap '' TERM; sleep 1000 & echo started; wait"},
       .out = OutputSink::to_handler([&](std::string_view) { started = true; })});
  ASSERT_TRUE(child.ok());
  // Only once it has printed is the trap in place.
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(started);
  EXPECT_FALSE((*child)->try_wait().has_value());
  auto start = std::chrono::steady_clock::now();
  auto status = (*child)->kill(200ms);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(status->kind, ExitStatus::Kind::Signaled);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Killing again, waiting again: the recorded status, no error.
  EXPECT_EQ((*child)->kill().value().signal, SIGKILL);
  EXPECT_EQ((*child)->wait().value().signal, SIGKILL);
}

// Lines a child prints, awaited without polling.
class Lines {
 public:
  OutputSink sink() {
    return OutputSink::to_handler([this](std::string_view chunk) {
      std::lock_guard lock(mutex_);
      text_.append(chunk);
      changed_.notify_all();
    });
  }
  std::vector<pid_t> pids(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) >= count;
    });
    std::vector<pid_t> out;
    std::istringstream in(text_);
    for (pid_t pid; out.size() < count && in >> pid;) out.push_back(pid);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// Stopping a contained child ends all it started: a process that ignores SIGTERM outlives its
// parent's end only until the grace period is over, and one that left the session with setsid
// is reached all the same.
TEST(ChildProcessTest, ContainedKillEndsEveryDescendant) {
  Lines lines;
  auto child =
      ChildProcess::spawn({.program = "sh",
                           // Each prints its pid once in place: the trap set, the new session made.
                           .args = {"-c",
                                    "sh -c 'trap \"\" TERM; echo $$; exec sleep 1000' & "
                                    "setsid sh -c 'echo $$; exec sleep 1000' & wait"},
                           .out = lines.sink(),
                           .contain = true});
  ASSERT_TRUE(child.ok()) << child.message();
  const auto pids = lines.pids(2);
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) ASSERT_TRUE(alive(pid));
  ASSERT_TRUE(::getsid(pids[0]) == pids[0] || ::getsid(pids[1]) == pids[1])
      << "one child left the session";

  auto status = (*child)->kill(200ms);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(status->kind, ExitStatus::Kind::Signaled);
  for (pid_t pid : pids) {
    EXPECT_FALSE(alive(pid)) << pid;
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
}

// A contained child reports what its program did, and fails to start as a plain one does.
TEST(ChildProcessTest, ContainedChildKeepsExitStatusAndStartFailures) {
  struct Case {
    std::vector<std::string> args;
    ExitStatus::Kind kind;
    int value;
  };
  const Case cases[] = {{{"-c", "exit 3"}, ExitStatus::Kind::Exited, 3},
                        {{"-c", "kill -TERM $$"}, ExitStatus::Kind::Signaled, SIGTERM},
                        {{"-c", "true"}, ExitStatus::Kind::Exited, 0}};
  for (const auto& c : cases) {
    auto child = ChildProcess::spawn({.program = "sh", .args = c.args, .contain = true});
    ASSERT_TRUE(child.ok()) << child.message();
    auto status = (*child)->wait();
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(status->kind, c.kind) << c.args[1];
    EXPECT_EQ(c.kind == ExitStatus::Kind::Exited ? status->code : status->signal, c.value)
        << c.args[1];
  }
  testing::TempDir dir;
  auto missing = ChildProcess::spawn({.program = "/nonexistent/program", .contain = true});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
  auto no_folder =
      ChildProcess::spawn({.program = "/bin/true", .cwd = dir.path() / "missing", .contain = true});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.message(), "No such file or directory");
}

// Without containment too, the group gets its SIGKILL once the grace period is over, even when
// its leader ended at SIGTERM and a member that ignores it stayed.
TEST(ChildProcessTest, KillReachesTheGroupAfterItsLeaderHasEnded) {
  Lines lines;
  auto child = ChildProcess::spawn(
      {.program = "sh",
       .args = {"-c", "sh -c 'trap \"\" TERM; echo $$; exec sleep 1000' & wait"},
       .out = lines.sink()});
  ASSERT_TRUE(child.ok());
  const pid_t stubborn = lines.pids(1).at(0);
  auto status = (*child)->kill(200ms);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(status->signal, SIGTERM);  // the leader itself ended at SIGTERM
  // The signal is on its way when kill() returns; the end follows within moments.
  for (int i = 0; i < 500 && running(stubborn); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(stubborn));
  if (running(stubborn)) ::kill(stubborn, SIGKILL);
}

TEST(ChildProcessTest, SigtermEndsACooperativeChildWithinTheGrace) {
  auto child = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(child.ok());
  auto status = (*child)->kill(5s);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(ChildProcessTest, DestructorKillsAndReapsDetachReapsInTheBackground) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(child.ok());
    pid = (*child)->pid();
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));  // neither running nor a zombie

  auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "sleep 0.2"}});
  ASSERT_TRUE(child.ok());
  pid = (*child)->pid();
  (*child)->detach();
  EXPECT_EQ((*child)->pid(), -1);
  EXPECT_FALSE((*child)->wait().ok());
  child.value().reset();
  EXPECT_TRUE(alive(pid));  // detaching does not stop it
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(pid));  // it ended and was reaped by the background waiter
}

TEST(ChildProcessTest, FindProgramSearchesPathAndChecksPaths) {
  auto sh = find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_EQ(find_program(sh->string()), sh);
  EXPECT_FALSE(find_program("nembrel-no-such-program-anywhere").has_value());
  EXPECT_FALSE(find_program("").has_value());
  EXPECT_FALSE(find_program("/etc/passwd").has_value());  // exists, not executable
  EXPECT_FALSE(find_program("/usr/bin").has_value());     // a folder
}

}  // namespace
}  // namespace nembrel::platform
