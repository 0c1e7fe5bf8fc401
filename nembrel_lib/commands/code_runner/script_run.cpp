#include "nembrel_lib/commands/code_runner/script_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "nembrel_lib/commands/code_runner/live_output.h"
#include "nembrel_lib/commands/code_runner/output_spool.h"
#include "nembrel_lib/commands/code_runner/run_texts.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands::code_runner {
namespace {

constexpr const char* kStatusDone = "completato";
constexpr const char* kStatusError = "errore";
// How long the output of a script that has exited is still awaited.
constexpr std::chrono::seconds kOutputGrace{2};
// How long a stopped script may take to end on SIGTERM before it gets SIGKILL.
constexpr std::chrono::seconds kStopGrace{3};

std::string system_text(int err) { return std::generic_category().message(err); }

// A log that cannot be written loses text; the run goes on.
void write_text(int fd, std::string_view text) { (void)platform::write_all(fd, text); }

// Records a run's end. Under the DbState lock; the failure is the store's message.
Status finish_run(DbState& db_state, const std::string& run_id, std::string_view status,
                  const std::string& finished_at) {
  auto db = NEMBREL_TRY(db_state.lock());
  NEMBREL_TRY(db::execute(*db, "UPDATE script_run SET status = ?1, finished_at = ?2 WHERE id = ?3",
                          {status, finished_at, run_id}));
  return success();
}

// A start-sequence failure after the row was written: the row ends "errore" now. When that
// update fails too, the store's message is the one reported.
Error fail_started_run(DbState& db, const std::string& run_id, ErrorKind kind,
                       std::string message) {
  auto marked = finish_run(db, run_id, kStatusError, now());
  if (!marked.ok()) return marked.error();
  return fail(kind, std::move(message));
}

struct Watch {
  std::shared_ptr<platform::ChildProcess> child;
  std::shared_ptr<OutputSpool> out;
  std::shared_ptr<OutputSpool> err;
  std::shared_ptr<LiveOutput> live;
  std::string run_id;
  platform::UniqueFd log;  // open, and locked, for as long as the run is being watched
  host::Host* host;
  DbState* db;
  ActiveRuns* runs;
};

// Signalled by the thread that joins the child's drain.
struct DrainDone {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<platform::ExitStatus>> exit;
};

// Blocks until the script's own process has exited, without reaping it: nothing else reaps
// this child until the watcher asks, so its pid cannot be reused meanwhile.
void wait_for_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// The child's exit status once its output has been collected. A process the script started
// in the background may hold the output pipes open long after the script ended; the output is
// then awaited for kOutputGrace only, the spools are sealed with what they have, and the drain
// goes on discarding in the background until that process lets go.
Result<platform::ExitStatus> wait_for_run(const Watch& w) {
  wait_for_exit(w.child->pid());
  auto done = std::make_shared<DrainDone>();
  try {
    std::thread([child = w.child, done] {
      auto exit = child->wait();
      std::lock_guard lock(done->mutex);
      done->exit = std::move(exit);
      done->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return w.child->wait();  // no thread to bound the wait with: wait for the drain in full
  }
  {
    std::unique_lock lock(done->mutex);
    if (done->cv.wait_for(lock, kOutputGrace, [&] { return done->exit.has_value(); })) {
      return *done->exit;
    }
  }
  w.out->seal();
  w.err->seal();
  if (auto status = w.child->try_wait()) return *status;
  return fail(ErrorKind::Process, system_text(ECHILD));
}

// The log's closing lines: the end time and how the run ended. A run the user stopped says so
// in words rather than as the signal the stop sent.
std::string closing_lines(const Result<platform::ExitStatus>& exit, bool stopped,
                          const std::string& finished_at) {
  std::string text = "\n# terminato: " + finished_at + "\n";
  if (stopped) {
    if (!exit.ok()) return text + texts::exit_stopped_line("");
    if (exit->kind == platform::ExitStatus::Kind::Signaled) {
      // SIGKILL comes only after the grace period: the script would not end on SIGTERM.
      return text +
             texts::exit_stopped_line(exit->signal == SIGKILL ? "terminato forzatamente" : "");
    }
    return text + texts::exit_stopped_line("codice di uscita " + std::to_string(exit->code));
  }
  if (!exit.ok()) return text + texts::kExitUnknownLine;
  if (exit->kind == platform::ExitStatus::Kind::Signaled) {
    return text + texts::exit_signal_line(exit->signal);
  }
  return text + texts::exit_code_line(exit->code);
}

// The watcher thread's whole life. Never throws: nothing is there to catch it.
void watch(Watch w) noexcept {
  auto exit = wait_for_run(w);
  w.live->finish();
  const bool stopped = w.runs->remove(w.run_id);
  const int log = w.log.get();
  if (log >= 0) {
    if (w.out->valid_utf8()) w.out->copy_to(log);
    if (w.err->valid_utf8()) w.err->copy_to(log);
  }
  const std::string finished_at = now();
  if (log >= 0) write_text(log, closing_lines(exit, stopped, finished_at));
  const bool success = !stopped && exit.ok() && exit->success();
  const char* status = success ? kStatusDone : kStatusError;
  try {
    (void)finish_run(*w.db, w.run_id, status, finished_at);
    w.host->emit("code:run-status", json::object{{"runId", w.run_id}, {"status", status}});
  } catch (...) {
    // A store or host failure here has nobody to report to.
  }
}

// Opens a run's log to append to it, refusing anything that is not a regular file (the path
// comes from the store, and a FIFO put in its place must not stall the start-up).
platform::UniqueFd open_log_for_append(const std::string& path) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

std::string log_file_name(const std::filesystem::path& script, std::string_view started_at) {
  std::string stem = script.has_filename() ? script.stem().string() : std::string();
  if (stem.empty()) stem = "script";
  std::string stamp(started_at);
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
  }
  return stem + "_" + stamp + ".log";
}

Result<json::object> start_run(AppContext& ctx, const RunRequest& request) {
  const std::filesystem::path logs = NEMBREL_TRY(ctx.host.app_data_dir()) / "nembrel-logs";
  NEMBREL_TRY(platform::create_private_dirs(logs));

  const std::string run_id = new_uuid();
  const std::string started_at = now();
  const std::filesystem::path script(request.file_path);
  const std::filesystem::path log_path = logs / log_file_name(script, started_at);
  {
    auto db = NEMBREL_TRY(ctx.db.lock());
    NEMBREL_TRY(db::execute(*db,
                            "INSERT INTO script_run (id, experiment_id, file_path, interpreter, "
                            "log_path, status, started_at)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, 'in_corso', ?6)",
                            {run_id, request.experiment_id, request.file_path,
                             request.interpreter_path, log_path.string(), started_at}));
  }

  // Logs hold the scripts' output, which may be anything of the user's: owner only. The lock
  // tells a later start-up, of this or another process, that the run is still being watched.
  platform::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (log.get() < 0) return fail_started_run(ctx.db, run_id, ErrorKind::File, system_text(errno));
  (void)::fchmod(log.get(), 0600);
  (void)::flock(log.get(), LOCK_EX | LOCK_NB);
  write_text(log.get(),
             "# nembrel run — " + request.file_path + "\n# avviato: " + started_at + "\n\n");

  auto out = std::make_shared<OutputSpool>(logs);
  auto err = std::make_shared<OutputSpool>(logs);
  auto live = std::make_shared<LiveOutput>(ctx.host, run_id);
  using Stream = LiveOutput::Stream;
  auto child = platform::ChildProcess::spawn({
      .program = request.interpreter_path,
      .args = {request.file_path},
      .cwd = script.parent_path(),
      .out = platform::OutputSink::to_handler([out, live](std::string_view s) {
        out->append(s);
        live->append(Stream::Out, s);
      }),
      .err = platform::OutputSink::to_handler([err, live](std::string_view s) {
        err->append(s);
        live->append(Stream::Err, s);
      }),
      // "Interrompi" must reach whatever the script started, detached or not.
      .contain = true,
  });
  if (!child.ok()) {
    return fail_started_run(ctx.db, run_id, ErrorKind::Process,
                            messages::kStartFailurePrefix + child.message());
  }

  auto shared_child = std::shared_ptr<platform::ChildProcess>(std::move(child).value());
  ctx.runs.add(run_id, shared_child);
  Watch w{.child = std::move(shared_child),
          .out = out,
          .err = err,
          .live = live,
          .run_id = run_id,
          .log = std::move(log),
          .host = &ctx.host,
          .db = &ctx.db,
          .runs = &ctx.runs};
  try {
    std::thread(watch, std::move(w)).detach();
  } catch (const std::system_error& e) {
    ctx.runs.remove(run_id);
    // The watcher never started. Its arguments, the child among them, went down with the
    // failed thread, and a dropped child is stopped and reaped, so only the row is left to mark.
    return fail_started_run(ctx.db, run_id, ErrorKind::Process, e.what());
  }
  return json::object{{"runId", run_id}, {"logPath", log_path.string()}};
}

Status stop_run(ActiveRuns& runs, const std::string& run_id) {
  auto child = runs.mark_stopped(run_id);
  if (!child) return fail(ErrorKind::NotFound, texts::kRunNotActive);
  // Every process of the run gets SIGTERM now and SIGKILL after the grace period; the watcher
  // sees the end and records it. Waiting for that here would hold up every later command.
  try {
    std::thread([child] { (void)child->kill(kStopGrace); }).detach();
  } catch (const std::system_error&) {
    (void)child->kill(kStopGrace);
  }
  return success();
}

Status close_interrupted_runs(db::Connection& conn) {
  auto runs = NEMBREL_TRY(
      db::query_all(conn, "SELECT id, log_path FROM script_run WHERE status = 'in_corso'"));
  for (const auto& run : runs) {
    const auto& row = run.as_object();
    const std::string id(row.at("id").as_string());
    platform::UniqueFd log;
    if (const auto& path = row.at("log_path"); path.is_string()) {
      log = open_log_for_append(std::string(path.as_string()));
    }
    // Still locked: a watcher of another running process owns this run.
    if (log && ::flock(log.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    const std::string finished_at = now();
    NEMBREL_TRY(db::execute(conn,
                            "UPDATE script_run SET status = ?1, finished_at = ?2 "
                            "WHERE id = ?3 AND status = 'in_corso'",
                            {kStatusError, finished_at, id}));
    if (log) write_text(log.get(), messages::run_interrupted_line(finished_at));
  }
  return success();
}

}  // namespace nembrel::commands::code_runner
