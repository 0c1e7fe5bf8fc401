// The local collaboration server: pick its data folder, start it as a child process running
// `node <entry>`, stop it. At most one server child exists at a time.
#include <cstdlib>
#include <thread>

#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCredentialsFile = "admin-credentials.json";
constexpr const char* kLogFile = "server.log";
constexpr uintmax_t kLogRotateBytes = 1024 * 1024;
constexpr int kCredentialRounds = 40;
constexpr std::chrono::milliseconds kCredentialPause{200};
constexpr std::chrono::milliseconds kKillGrace{1000};

std::optional<fs::path> documents_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / "Documents";
}

// The server appends its output straight to server.log in its data folder, so it never
// blocks on a pipe and can outlive the application. The log is rotated at each start once it
// passes kLogRotateBytes (one previous generation, server.log.1, is kept).
fs::path prepare_log(const fs::path& data_dir) {
  fs::path log = data_dir / kLogFile;
  std::error_code ec;
  if (fs::file_size(log, ec) > kLogRotateBytes && !ec)
    fs::rename(log, data_dir / "server.log.1", ec);
  return log;
}

// Kills and reaps a recorded server; failures (it already exited) are ignored. Reaping waits
// up to kKillGrace after SIGTERM, so the port is free again for the next start.
void stop_recorded(ServerProcessSlot& slot) {
  if (auto child = std::exchange(slot.child, nullptr)) (void)child->kill(kKillGrace);
}

// Dropping the slot's handle (the application quits) detaches the child instead of killing
// it: a local server keeps running after the application ends.
std::shared_ptr<platform::ChildProcess> keep_running_on_drop(
    std::unique_ptr<platform::ChildProcess> child) {
  return std::shared_ptr<platform::ChildProcess>(child.release(), [](platform::ChildProcess* c) {
    c->detach();
    std::default_delete<platform::ChildProcess>()(c);
  });
}

struct ServerStartInput {
  int64_t port = 0;
  std::string data_dir;
  static constexpr auto fields = std::tuple{field("port", &ServerStartInput::port),
                                            field("dataDir", &ServerStartInput::data_dir)};
};

Result<json::value> read_credentials(const fs::path& file) {
  return parse_json(NEMBREL_TRY(platform::read_file(file.string())));
}

Result<json::value> start_server(AppContext& ctx, int64_t port, const std::string& data_dir_text) {
  auto slot = NEMBREL_TRY(ctx.server.lock());
  stop_recorded(*slot);

  fs::path data_dir(data_dir_text);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ErrorKind::File, ec.message());
  fs::path credentials_file = data_dir / kCredentialsFile;
  bool had_credentials = fs::exists(credentials_file, ec);

  const char* entry = std::getenv("NEMBREL_SERVER_ENTRY");
  fs::path log = prepare_log(data_dir);
  auto child = platform::ChildProcess::spawn({
      .program = "node",
      .args = {entry ? std::string(entry) : std::string("dist-server/index.js")},
      .env = {{"NEMBREL_PORT", std::to_string(port)}, {"NEMBREL_DATA_DIR", data_dir_text}},
      .out = platform::OutputSink::to_file(log),
      .err = platform::OutputSink::to_file(log),
  });
  if (!child) return fail(ErrorKind::Process, messages::kServerStartFailed + child.message());
  slot->child = keep_running_on_drop(std::move(child).value());

  json::value credentials = nullptr;
  if (!had_credentials) {
    for (int round = 0; round < kCredentialRounds; ++round) {
      std::this_thread::sleep_for(kCredentialPause);
      if (fs::exists(credentials_file, ec)) break;
    }
    if (fs::exists(credentials_file, ec))
      credentials = NEMBREL_TRY(read_credentials(credentials_file));
  } else {
    std::this_thread::sleep_for(kCredentialPause);
  }
  return json::object{{"credentials", credentials}, {"dataDir", data_dir_text}, {"port", port}};
}

}  // namespace

void register_server_setup(Registry& registry) {
  registry.add(command<NoArgs>(
      "server_pick_folder", Access::None, [](Call& call, const NoArgs&) -> Result<json::value> {
        auto start = documents_dir();
        if (!start) return json::value(nullptr);
        auto chosen = call.app.host.show_dialog({.kind = host::DialogKind::OpenFolder,
                                                 .title = messages::kServerFolderTitle,
                                                 .filters = {},
                                                 .default_name = {},
                                                 .start_dir = start->string()});
        if (!chosen) return json::value(nullptr);
        return json::value(json::string(*chosen));
      }));

  registry.add(command<Input<ServerStartInput>>(
      "server_start", Access::None,
      [](Call& call, const Input<ServerStartInput>& args) -> Result<json::value> {
        const auto& in = args.input;
        if (in.port < 0 || in.port > 65535) {
          return fail(ErrorKind::InvalidInput, messages::kInvalidPort);
        }
        return start_server(call.app, in.port, in.data_dir);
      }));

  registry.add(command<NoArgs>("server_stop", Access::None,
                               [](Call& call, const NoArgs&) -> Result<json::value> {
                                 auto slot = NEMBREL_TRY(call.app.server.lock());
                                 stop_recorded(*slot);
                                 return ok_reply();
                               }));
}

}  // namespace nembrel::commands
