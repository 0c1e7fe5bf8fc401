#include "nembrel_lib/hosts/stdio_host.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::host {
namespace {

// Under `call` nobody can answer a dialog, so every dialog counts as cancelled.
class CallHost final : public Host {
 public:
  void emit(std::string_view, const json::value&) override {}
  std::optional<std::string> show_dialog(const DialogRequest&) override { return std::nullopt; }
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
        host.write_line(
            call_answer(nullptr, fail(ErrorKind::InvalidInput, messages::kNoOpenDialog)));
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
  worker.submit(std::move(request.command), std::move(request.args),
                [&host, id = message.id](Result<json::value> reply) {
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
  auto app = start_or_report(host);
  if (!app) return kStartupFailureStatus;
  auto args = parse_json(args_json);
  if (!args) {
    std::cerr << "invalid ARGS_JSON: " << args.message() << '\n';
    return 1;
  }
  auto reply = commands::dispatch(commands::all_commands(), app->context(), command, args.value());
  if (!reply) {
    std::cerr << reply.message() << '\n';
    return 1;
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
  }
  return 0;
}

}  // namespace nembrel::host
