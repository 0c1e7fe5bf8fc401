#include "nembrel_lib/commands/code_runner/script_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "nembrel_lib/commands/code_runner/output_spool.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands::code_runner {
namespace {

constexpr const char* kStatusDone = "completato";
constexpr const char* kStatusError = "errore";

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
  std::unique_ptr<platform::ChildProcess> child;
  std::shared_ptr<OutputSpool> out;
  std::shared_ptr<OutputSpool> err;
  std::string run_id;
  std::filesystem::path log_path;
  host::Host* host;
  DbState* db;
};

// The watcher thread's whole life. Never throws: nothing is there to catch it.
void watch(Watch w) noexcept {
  auto exit = w.child->wait();  // returns once both streams have closed and the child is reaped
  platform::UniqueFd log(::open(w.log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (log.get() >= 0) {
    if (w.out->valid_utf8()) w.out->copy_to(log.get());
    if (w.err->valid_utf8()) w.err->copy_to(log.get());
  }
  const std::string finished_at = now();
  if (log.get() >= 0) write_text(log.get(), "\n# terminato: " + finished_at + "\n");
  const char* status = exit.ok() && exit->success() ? kStatusDone : kStatusError;
  try {
    (void)finish_run(*w.db, w.run_id, status, finished_at);
    w.host->emit("code:run-status", json::object{{"runId", w.run_id}, {"status", status}});
  } catch (...) {
    // A store or host failure here has nobody to report to.
  }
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
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  if (ec) return fail(ErrorKind::File, ec.message());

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

  {
    platform::UniqueFd log(
        ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (log.get() < 0) return fail_started_run(ctx.db, run_id, ErrorKind::File, system_text(errno));
    write_text(log.get(),
               "# nembrel run — " + request.file_path + "\n# avviato: " + started_at + "\n\n");
  }

  auto out = std::make_shared<OutputSpool>(logs);
  auto err = std::make_shared<OutputSpool>(logs);
  auto child = platform::ChildProcess::spawn({
      .program = request.interpreter_path,
      .args = {request.file_path},
      .cwd = script.parent_path(),
      .out = platform::OutputSink::to_handler([out](std::string_view s) { out->append(s); }),
      .err = platform::OutputSink::to_handler([err](std::string_view s) { err->append(s); }),
  });
  if (!child.ok()) {
    return fail_started_run(ctx.db, run_id, ErrorKind::Process,
                            messages::kStartFailurePrefix + child.message());
  }

  Watch w{.child = std::move(child).value(),
          .out = out,
          .err = err,
          .run_id = run_id,
          .log_path = log_path,
          .host = &ctx.host,
          .db = &ctx.db};
  try {
    std::thread(watch, std::move(w)).detach();
  } catch (const std::system_error& e) {
    // The watcher never started. Its arguments, the child among them, went down with the
    // failed thread, and a dropped child is stopped and reaped, so only the row is left to mark.
    return fail_started_run(ctx.db, run_id, ErrorKind::Process, e.what());
  }
  return json::object{{"runId", run_id}, {"logPath", log_path.string()}};
}

}  // namespace nembrel::commands::code_runner
