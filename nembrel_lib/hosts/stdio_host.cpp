#include "nembrel_lib/hosts/stdio_host.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::host {
namespace {

// `call code_run` interrupted: before the run started, while it is stopped, once it is.
constexpr const char* kCallInterrupted = "nembrel: interrupted; no script was started";
constexpr const char* kStoppingRun = "nembrel: interrupted; stopping the script run…";
constexpr const char* kRunStoppedByInterrupt =
    "nembrel: the script run was stopped and recorded as \"errore\"";

// The script runs started through this host and the outcomes heard of. A run belongs to the
// process that watches it: leaving before its watcher has recorded it would lose the run, and
// the next start would mark it failed.
class RunLedger {
 public:
  // Notes the run a reply started, if it is the reply of a command that starts one, and
  // returns its id.
  std::optional<std::string> note_start(std::string_view command, const json::value& reply) {
    if (command != "code_run" || !reply.is_object()) return std::nullopt;
    const auto* id = reply.as_object().if_contains("runId");
    if (!id || !id->is_string()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return started_.emplace_back(id->as_string());
  }
  void note_event(std::string_view event, const json::value& payload) {
    if (event != "code:run-status" || !payload.is_object()) return;
    const auto* id = payload.as_object().if_contains("runId");
    const auto* status = payload.as_object().if_contains("status");
    if (!id || !id->is_string() || !status || !status->is_string()) return;
    std::lock_guard lock(mutex_);
    ended_[std::string(id->as_string())] = std::string(status->as_string());
    changed_.notify_all();
  }
  // Any thread: wakes a wait_for() that gives way to interrupts.
  void interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  // Blocks until the run has been recorded and returns its status; with `until_interrupted`,
  // returns nullopt instead once an interrupt came (at once if one came before).
  std::optional<std::string> wait_for(const std::string& run_id, bool until_interrupted = false) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return ended_.contains(run_id) || (until_interrupted && interrupted_); });
    if (!ended_.contains(run_id)) return std::nullopt;
    return ended_[run_id];
  }
  // Blocks until every run started through this host has been recorded.
  void wait_for_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::all_of(started_.begin(), started_.end(),
                         [&](const std::string& id) { return ended_.contains(id); });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::map<std::string, std::string> ended_;
  bool interrupted_ = false;
};

// Ctrl-C (and SIGTERM, SIGHUP) while `call` watches a script run: the signals are blocked in
// every thread from before the first one starts, and one thread of ours takes them with
// sigwait() and hands them on, so none can end the process while the run is left behind. Children
// start with an empty mask (child_process.h), so the script still gets its own signals.
class InterruptWatch {
 public:
  explicit InterruptWatch(RunLedger& runs) : runs_(runs) {
    sigemptyset(&signals_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, sig);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    thread_ = std::thread([this] { watch(); });
  }
  ~InterruptWatch() {
    closing_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_; }

 private:
  void watch() {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals_, &sig) != 0) continue;
      if (closing_) return;
      if (!interrupted_.exchange(true)) runs_.interrupt();
    }
  }

  RunLedger& runs_;
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> closing_ = false;
  std::atomic<bool> interrupted_ = false;
  std::thread thread_;
};

// Under `call` nobody can answer a dialog, so every dialog counts as cancelled.
class CallHost final : public Host {
 public:
  void emit(std::string_view event, const json::value& payload) override {
    runs.note_event(event, payload);
  }
  std::optional<std::string> show_dialog(const DialogRequest&) override { return std::nullopt; }

  RunLedger runs;
};

class LineHost final : public Host {
 public:
  explicit LineHost(std::ostream& out) : out_(out) {}

  void write_line(const json::value& v) {
    std::lock_guard lock(out_mutex_);
    out_ << write_json(v) << '\n';
    out_.flush();
  }

  void emit(std::string_view event, const json::value& payload) override {
    write_line(json::object{{"event", event}, {"payload", payload}});
    runs.note_event(event, payload);
  }

  std::optional<std::string> show_dialog(const DialogRequest& request) override {
    return dialogs_.ask(request, [this](const json::object& dialog) {
      write_line(json::object{{"dialog", dialog}});
      return true;
    });
  }

  // Returns false when no dialog with that id is waiting.
  bool answer(const std::string& id, std::optional<std::string> path) {
    return dialogs_.answer(id, std::move(path));
  }

  // Nobody can answer once input has ended: open and later dialogs count as cancelled.
  void close_input() { dialogs_.cancel_all(true); }

  RunLedger runs;

 private:
  std::ostream& out_;
  std::mutex out_mutex_;
  DialogBroker dialogs_;
};

void handle_line(LineHost& host, commands::CommandWorker& worker, std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = parse_json(line);
  if (parsed && parsed->is_object()) {
    if (const auto* dialog_id = parsed->get_object().if_contains("dialogAnswer")) {
      const auto* path = parsed->get_object().if_contains("path");
      const bool ok = dialog_id->is_string() && (!path || path->is_null() || path->is_string());
      std::optional<std::string> chosen;
      if (ok && path && path->is_string()) chosen = std::string(path->get_string());
      if (!ok || !host.answer(std::string(dialog_id->get_string()), chosen)) {
        const ErrorKind kind = ok ? ErrorKind::NotFound : ErrorKind::InvalidInput;
        host.write_line(call_answer(nullptr, fail(kind, messages::kNoOpenDialog)));
      }
      return;
    }
  }
  auto message = parse_call_message(line);
  if (!message.request) {
    host.write_line(call_answer(message.id, message.request.error()));
    return;
  }
  auto& request = message.request.value();
  std::string command = request.command;
  worker.submit(std::move(request.command), std::move(request.args),
                [&host, id = message.id, command = std::move(command)](Result<json::value> reply) {
                  if (reply) host.runs.note_start(command, reply.value());
                  host.write_line(call_answer(id, std::move(reply)));
                });
}

}  // namespace

int run_call(std::string_view command, std::string_view args_json) {
  // The manifest needs no store: it describes the commands, not the data.
  if (command == "--list") {
    std::cout << write_json(commands::all_commands().manifest(), JsonStyle::Pretty) << '\n';
    return 0;
  }
  CallHost host;
  // Only a script run outlives its command: for it an interrupt stops the run, as the window's
  // "Interrompi" does, and waits for it to be recorded. Anything else ends as signals end it.
  std::optional<InterruptWatch> interrupts;
  if (command == "code_run") interrupts.emplace(host.runs);
  auto app = start_or_report(host);
  if (!app) return kStartupFailureStatus;
  auto args = parse_json(args_json);
  if (!args) {
    std::cerr << "invalid ARGS_JSON: " << args.message() << '\n';
    return 1;
  }
  if (interrupts && interrupts->interrupted()) {
    std::cerr << kCallInterrupted << '\n';
    return kInterruptedStatus;
  }
  auto reply = commands::dispatch(commands::all_commands(), app->context(), command, args.value());
  if (!reply) {
    std::cerr << reply.message() << '\n';
    return 1;
  }
  // Leaving now would end the watcher with us: the run would never be recorded, and the next
  // start would mark it failed. Its outcome is part of the answer instead.
  if (auto run_id = host.runs.note_start(command, reply.value())) {
    std::optional<std::string> status = host.runs.wait_for(*run_id, true);
    const bool stopped = !status;
    if (stopped) {
      std::cerr << kStoppingRun << '\n';
      auto stop = commands::dispatch(commands::all_commands(), app->context(), "code_stop_run",
                                     json::object{{"runId", *run_id}});
      // It may have ended on its own meanwhile; either way the watcher records it.
      if (!stop) std::cerr << stop.message() << '\n';
      status = host.runs.wait_for(*run_id);
    }
    reply.value().as_object()["status"] = *status;
    std::cout << write_json(reply.value()) << '\n';
    if (stopped) {
      std::cerr << kRunStoppedByInterrupt << '\n';
      return kInterruptedStatus;
    }
    return status == "completato" ? 0 : 1;
  }
  std::cout << write_json(reply.value()) << '\n';
  return 0;
}

int run_stdio(std::istream& in, std::ostream& out) {
  LineHost host(out);
  auto app = start_or_report(host);
  if (!app) return kStartupFailureStatus;
  {
    commands::CommandWorker worker(commands::all_commands(), app->context());
    std::string line;
    while (std::getline(in, line)) handle_line(host, worker, line);
    host.close_input();
    worker.drain();
    host.runs.wait_for_all();
  }
  return 0;
}

}  // namespace nembrel::host
