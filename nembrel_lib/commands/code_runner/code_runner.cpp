// The script workbench: interpreter detection, the folder and file pickers, reading and writing
// scripts, reading run logs, listing runs and starting them (script_run.h).
//
// Only code_run and code_list_runs touch the store. The file commands accept any path the
// application may read or write: the workbench is the user's own editor on their own files.
#include <array>
#include <filesystem>
#include <new>

#include "nembrel_lib/commands/code_runner/folder_tree.h"
#include "nembrel_lib/commands/code_runner/script_run.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace {

struct CodeWriteFileInput {
  std::string file_path;
  std::string content;
  static constexpr auto fields = std::tuple{field("filePath", &CodeWriteFileInput::file_path),
                                            field("content", &CodeWriteFileInput::content)};
};

struct RunInput {
  std::string file_path;
  std::string interpreter_path;
  std::optional<std::string> experiment_id;
  static constexpr auto fields = std::tuple{field("filePath", &RunInput::file_path),
                                            field("interpreterPath", &RunInput::interpreter_path),
                                            field("experimentId", &RunInput::experiment_id)};
};

struct RunIdArg {
  std::string run_id;
  static constexpr auto fields = std::tuple{field("runId", &RunIdArg::run_id)};
};

// code_list_runs takes its experiment as an optional argument of its own.
struct ListRunsArgs {
  std::optional<std::string> experiment_id;
  static constexpr auto fields = std::tuple{field("experimentId", &ListRunsArgs::experiment_id)};
};

constexpr std::array<const char*, 5> kCandidates = {"python3", "python", "Rscript", "bash",
                                                    "julia"};

// The first line `which` prints for `name`, or nothing when it finds none.
std::optional<std::string> probe(const char* name) {
  auto run = platform::run_captured({.program = "which", .args = {name}});
  if (!run.ok() || !run->status.success() || !is_valid_utf8(run->out) || run->out.empty()) {
    return std::nullopt;
  }
  std::string line = run->out.substr(0, run->out.find('\n'));
  if (!line.empty() && line.back() == '\r' && run->out.size() > line.size()) line.pop_back();
  return line;
}

Result<json::value> code_detect_interpreters(Call&, const NoArgs&) {
  json::array found;
  for (const char* name : kCandidates) {
    if (auto path = probe(name)) found.push_back(json::object{{"name", name}, {"path", *path}});
  }
  return found;
}

Result<json::value> code_pick_folder(Call& call, const NoArgs&) {
  auto folder = call.app.host.show_dialog({.kind = host::DialogKind::OpenFolder});
  if (!folder) return json::value(nullptr);
  return json::object{{"path", *folder}, {"tree", code_runner::build_tree(*folder)}};
}

struct FolderPathArg {
  std::string folder_path;
  static constexpr auto fields = std::tuple{field("folderPath", &FolderPathArg::folder_path)};
};

// The workbench opens again on the folder it showed last for the experiment; a folder gone
// since (moved, on a disk not mounted) answers null and the workbench starts empty.
Result<json::value> code_open_folder(Call&, const FolderPathArg& args) {
  const std::filesystem::path folder = args.folder_path;
  std::error_code ec;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) {
    return json::value(nullptr);
  }
  return json::object{{"path", args.folder_path}, {"tree", code_runner::build_tree(folder)}};
}

Result<json::value> code_pick_file(Call& call, const NoArgs&) {
  auto file = call.app.host.show_dialog(
      {.kind = host::DialogKind::OpenFile,
       .filters = {{.name = "Script", .extensions = {"py", "r", "sh", "bash", "jl", "m"}}}});
  if (!file) return json::value(nullptr);
  return json::value(*file);
}

// The file's text as a reply. The copy into the reply may be refused for want of memory like
// the read itself; that is a failure value, not an exception out of the command.
Result<json::value> text_reply(const std::string& bytes) {
  try {
    return json::value(json::string(bytes));
  } catch (const std::bad_alloc&) {
    return fail(ErrorKind::File, messages::kOutOfMemoryReading);
  }
}

Result<json::value> code_read_file(Call&, const FilePathArg& args) {
  auto bytes = NEMBREL_TRY(platform::read_file(args.file_path, platform::kScriptReadLimit));
  if (!is_valid_utf8(bytes)) return fail(ErrorKind::InvalidInput, messages::kNotUtf8);
  return text_reply(bytes);
}

Result<json::value> code_write_file(Call&, const Input<CodeWriteFileInput>& args) {
  NEMBREL_TRY(platform::write_file(args.input.file_path, args.input.content));
  return ok_reply();
}

Result<json::value> code_read_log(Call&, const LogPathArg& args) {
  auto bytes = platform::read_file(args.log_path, platform::kScriptReadLimit);
  if (!bytes.ok() || !is_valid_utf8(*bytes)) return json::value("");
  auto reply = text_reply(*bytes);
  if (!reply.ok()) return json::value("");
  return reply;
}

Result<json::value> code_list_runs(Call& call, const ListRunsArgs& args) {
  if (const auto& experiment = args.experiment_id) {
    return NEMBREL_TRY(db::query_all(call.db(),
                                     "SELECT * FROM script_run WHERE experiment_id = ?1 "
                                     "ORDER BY started_at DESC LIMIT 50",
                                     {*experiment}));
  }
  return NEMBREL_TRY(
      db::query_all(call.db(), "SELECT * FROM script_run ORDER BY started_at DESC LIMIT 50"));
}

// The run's row is written by start_run in its own short phase, before the child starts; the
// watcher records the outcome later.
Result<json::value> code_run(Call& call, const Input<RunInput>& args) {
  const auto& in = args.input;
  return NEMBREL_TRY(code_runner::start_run(call.app, {.file_path = in.file_path,
                                                       .interpreter_path = in.interpreter_path,
                                                       .experiment_id = in.experiment_id}));
}

// Ends a run of this process on the user's request; the watcher records it (script_run.h).
Result<json::value> code_stop_run(Call& call, const RunIdArg& args) {
  NEMBREL_TRY(code_runner::stop_run(call.app.runs, args.run_id));
  return ok_reply();
}

}  // namespace

void register_code_runner(Registry& registry) {
  registry.add(command<NoArgs>("code_detect_interpreters", Access::None, code_detect_interpreters));
  registry.add(command<NoArgs>("code_pick_folder", Access::None, code_pick_folder));
  registry.add(command<FolderPathArg>("code_open_folder", Access::None, code_open_folder));
  registry.add(command<NoArgs>("code_pick_file", Access::None, code_pick_file));
  registry.add(command<FilePathArg>("code_read_file", Access::None, code_read_file));
  registry.add(
      command<Input<CodeWriteFileInput>>("code_write_file", Access::None, code_write_file));
  registry.add(command<LogPathArg>("code_read_log", Access::None, code_read_log));
  registry.add(command<ListRunsArgs>("code_list_runs", Access::Read, code_list_runs));
  registry.add(
      command<Input<RunInput>>("code_run", Access::Phased, code_run, {.writes = Writes::Yes}));
  registry.add(command<RunIdArg>("code_stop_run", Access::None, code_stop_run));
}

}  // namespace nembrel::commands
