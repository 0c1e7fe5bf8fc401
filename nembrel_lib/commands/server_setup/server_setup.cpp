// The local collaboration server: pick its data folder, start it as a child process running
// `node <entry>`, stop it. At most one server child exists at a time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/fd.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/utf8.h"

namespace nembrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCredentialsFile = "admin-credentials.json";
constexpr const char* kLogFile = "server.log";
constexpr uintmax_t kLogRotateBytes = 1024 * 1024;
constexpr int kCredentialRounds = 40;
constexpr std::chrono::milliseconds kCredentialPause{200};
constexpr std::chrono::milliseconds kKillGrace{1000};
// After the credentials wait, how long a server must stay up to count as started: long enough
// for Node.js to load the server and fail on a port already taken.
constexpr std::chrono::milliseconds kSettle{1000};
constexpr std::chrono::milliseconds kExitPoll{50};
constexpr size_t kLogTailLines = 10;
constexpr uint64_t kLogReadLimit = uint64_t{8} << 20;

std::optional<fs::path> documents_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / "Documents";
}

// The server appends its output straight to server.log in its data folder, so it never
// blocks on a pipe and can outlive the application. The log is rotated at each start once it
// passes kLogRotateBytes (one previous generation, server.log.1, is kept). A new log is made
// here, 0600, before the server opens it: it may show the administrator's first password.
struct ServerLog {
  fs::path path;
  uint64_t start_offset = 0;  // where this start's output begins
};

ServerLog prepare_log(const fs::path& data_dir) {
  fs::path log = data_dir / kLogFile;
  std::error_code ec;
  if (fs::file_size(log, ec) > kLogRotateBytes && !ec)
    fs::rename(log, data_dir / "server.log.1", ec);
  platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd) (void)::fchmod(fd.get(), 0600);
  auto size = fs::file_size(log, ec);
  return {.path = log, .start_offset = ec ? 0 : size};
}

// The last lines this start wrote to the log, or nothing when they cannot be shown as text.
std::string log_tail(const ServerLog& log) {
  auto bytes = platform::read_file(log.path.string(), kLogReadLimit);
  if (!bytes.ok() || bytes->size() < log.start_offset) return "";
  std::string_view text(*bytes);
  text.remove_prefix(log.start_offset);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t begin = text.size();
  for (size_t lines = 1; begin > 0; ++lines) {
    const auto newline = text.rfind('\n', begin - 1);
    if (newline == std::string_view::npos) {
      begin = 0;
    } else if (lines == kLogTailLines) {
      begin = newline + 1;
      break;
    } else {
      begin = newline;
    }
  }
  const std::string_view tail = text.substr(begin);
  if (!is_valid_utf8(tail)) return "";
  return std::string(tail);
}

std::string describe_exit(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::Signaled) {
    return "segnale " + std::to_string(status.signal);
  }
  return "codice di uscita " + std::to_string(status.code);
}

// A server that exits by itself is reaped at once instead of lingering as a zombie until the
// next start or stop. The waiting thread shares the handle, and the slot can still kill it.
void reap_in_background(const std::shared_ptr<platform::ChildProcess>& child) {
  try {
    std::thread([child] { (void)child->wait(); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped by the next start or stop, as it always could be.
  }
}

// Waits up to `span`, returning early with the exit status when the child ends meanwhile.
std::optional<platform::ExitStatus> exited_within(platform::ChildProcess& child,
                                                  std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (true) {
    if (auto status = child.try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kExitPoll);
  }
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
  NEMBREL_TRY(platform::create_private_dirs(data_dir));
  std::error_code ec;
  fs::path credentials_file = data_dir / kCredentialsFile;
  bool had_credentials = fs::exists(credentials_file, ec);

  const char* entry = std::getenv("NEMBREL_SERVER_ENTRY");
  const ServerLog log = prepare_log(data_dir);
  auto child = platform::ChildProcess::spawn({
      .program = "node",
      .args = {entry ? std::string(entry) : std::string("dist-server/index.js")},
      .env = {{"NEMBREL_PORT", std::to_string(port)}, {"NEMBREL_DATA_DIR", data_dir_text}},
      .out = platform::OutputSink::to_file(log.path),
      .err = platform::OutputSink::to_file(log.path),
  });
  if (!child) return fail(ErrorKind::Process, messages::kServerStartFailed + child.message());
  slot->child = keep_running_on_drop(std::move(child).value());
  reap_in_background(slot->child);
  auto& server = *slot->child;

  std::optional<platform::ExitStatus> exited;
  json::value credentials = nullptr;
  if (!had_credentials) {
    for (int round = 0; round < kCredentialRounds && !exited; ++round) {
      exited = exited_within(server, kCredentialPause);
      if (fs::exists(credentials_file, ec)) break;
    }
    if (!exited && fs::exists(credentials_file, ec))
      credentials = NEMBREL_TRY(read_credentials(credentials_file));
  }
  if (!exited) exited = exited_within(server, kSettle);
  if (exited) {
    slot->child = nullptr;
    return fail(ErrorKind::Process,
                messages::server_exited_at_start(describe_exit(*exited), log_tail(log)));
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
