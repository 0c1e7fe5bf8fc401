// The script workbench: interpreter detection, the folder and file pickers, reading and writing
// scripts, reading run logs, listing runs and starting them (script_run.h).
//
// Only code_run and code_list_runs touch the store. The file commands accept any path the
// application may read or write: the workbench is the user's own editor on their own files.
#include <array>

#include "nembrel_lib/commands/code_runner/folder_tree.h"
#include "nembrel_lib/commands/code_runner/script_run.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/child_process.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace {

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

Result<json::value> code_detect_interpreters(AppContext&, const Args&) {
  json::array found;
  for (const char* name : kCandidates) {
    if (auto path = probe(name)) found.push_back(json::object{{"name", name}, {"path", *path}});
  }
  return found;
}

Result<json::value> code_pick_folder(AppContext& ctx, const Args&) {
  auto folder = ctx.host.show_dialog({.kind = host::DialogKind::OpenFolder});
  if (!folder) return json::value(nullptr);
  return json::object{{"path", *folder}, {"tree", code_runner::build_tree(*folder)}};
}

Result<json::value> code_pick_file(AppContext& ctx, const Args&) {
  auto file = ctx.host.show_dialog(
      {.kind = host::DialogKind::OpenFile,
       .filters = {{.name = "Script", .extensions = {"py", "r", "sh", "bash", "jl", "m"}}}});
  if (!file) return json::value(nullptr);
  return json::value(*file);
}

Result<json::value> code_read_file(AppContext&, const Args& args) {
  auto bytes = NEMBREL_TRY(platform::read_file(args.text("filePath")));
  if (!is_valid_utf8(bytes)) return fail(messages::kNotUtf8);
  return json::value(json::string(bytes));
}

Result<json::value> code_write_file(AppContext&, const Args& args) {
  auto in = args.input();
  NEMBREL_TRY(platform::write_file(in.text("filePath"), in.value("content").as_string()));
  return json::object{{"ok", true}};
}

Result<json::value> code_read_log(AppContext&, const Args& args) {
  auto bytes = platform::read_file(args.text("logPath"));
  if (!bytes.ok() || !is_valid_utf8(*bytes)) return json::value("");
  return json::value(json::string(*bytes));
}

Result<json::value> code_list_runs(AppContext& ctx, const Args& args) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  if (auto experiment = args.optional_text("experimentId")) {
    return NEMBREL_TRY(db::query_all(*db,
                                     "SELECT * FROM script_run WHERE experiment_id = ?1 "
                                     "ORDER BY started_at DESC LIMIT 50",
                                     {*experiment}));
  }
  return NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM script_run ORDER BY started_at DESC LIMIT 50"));
}

Result<json::value> code_run(AppContext& ctx, const Args& args) {
  auto in = args.input();
  return NEMBREL_TRY(
      code_runner::start_run(ctx, {.file_path = in.text("filePath"),
                                   .interpreter_path = in.text("interpreterPath"),
                                   .experiment_id = in.optional_text("experimentId")}));
}

}  // namespace

void register_code_runner(Registry& registry) {
  registry.add({"code_detect_interpreters", {}, code_detect_interpreters});
  registry.add({"code_pick_folder", {}, code_pick_folder});
  registry.add({"code_pick_file", {}, code_pick_file});
  registry.add({"code_read_file", {{"filePath"}}, code_read_file});
  registry.add({"code_write_file",
                {{"input", Kind::Object, {{"filePath", Kind::Text}, {"content", Kind::Text}}}},
                code_write_file});
  registry.add({"code_read_log", {{"logPath"}}, code_read_log});
  registry.add({"code_list_runs", {{"experimentId", Kind::OptionalText}}, code_list_runs});
  registry.add({"code_run",
                {{"input",
                  Kind::Object,
                  {{"filePath", Kind::Text},
                   {"interpreterPath", Kind::Text},
                   {"experimentId", Kind::OptionalText}}}},
                code_run});
}

}  // namespace nembrel::commands
