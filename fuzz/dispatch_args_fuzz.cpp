// A command's arguments through the dispatcher, as any host hands them over. The first byte
// picks one of the local store commands; the rest is the arguments' JSON text, in which
// "@project", "@experiment", "@note", "@dataset", "@version", "@visualization" and "@line" stand
// for rows that exist, so the fuzzer reaches past the "not found" answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_app.h"

namespace {

using namespace nembrel;

// Only commands that stay inside the store: no dialogs, processes, files or network.
constexpr std::array<std::string_view, 35> kCommands = {
    "project_create",
    "project_update",
    "project_get",
    "project_list_by_research_line",
    "project_delete",
    "project_list",
    "research_line_list",
    "research_line_create",
    "experiment_create",
    "experiment_update",
    "experiment_get",
    "experiment_list",
    "experiment_delete",
    "note_create",
    "note_update",
    "note_list",
    "note_revisions",
    "note_delete",
    "dataset_create",
    "dataset_add_version",
    "dataset_get",
    "dataset_get_version",
    "dataset_list",
    "dataset_list_versions",
    "dataset_delete",
    "visualization_create",
    "visualization_update",
    "visualization_list",
    "visualization_delete",
    "search_query",
    "dashboard_summary",
    "code_list_runs",
    "connections_list",
    "connections_remove",
    "db_health",
};

// A fresh application would cost a key derivation per run; one is shared, restarted now and
// then so the store does not grow without bound.
constexpr int kRunsPerApp = 20000;

std::string id_of(const Result<json::value>& row) {
  if (!row || !row->is_object()) return "missing";
  const auto* id = row->as_object().if_contains("id");
  return id && id->is_string() ? std::string(id->as_string()) : "missing";
}

struct Fixture {
  fuzz::FuzzApp app;
  std::string line, project, experiment, note, dataset, version, visualization;

  Fixture() { seed(); }

  // The rows the placeholders name; run again after a delete may have removed them.
  void seed() {
    auto lines = app.call("research_line_list", json::object());
    line = lines && lines->is_array() && !lines->as_array().empty()
               ? id_of(lines->as_array().front())
               : "missing";
    project =
        id_of(app.call("project_create",
                       json::object{{"input", {{"name", "Cinetica"}, {"researchLineId", line}}}}));
    experiment =
        id_of(app.call("experiment_create",
                       json::object{{"input", {{"projectId", project}, {"title", "Idrolisi"}}}}));
    note = id_of(app.call(
        "note_create", json::object{{"input", {{"experimentId", experiment}, {"body", "prima"}}}}));
    dataset =
        id_of(app.call("dataset_create",
                       json::object{{"input",
                                     {{"experimentId", experiment},
                                      {"name", "Misure"},
                                      {"fileName", "misure.csv"},
                                      {"columns", json::array{"t", "k"}},
                                      {"rows", json::array{json::value(json::array{1, 0.5})}}}}}));
    auto versions = app.call("dataset_list_versions", json::object{{"datasetId", dataset}});
    version = versions && versions->is_array() && !versions->as_array().empty()
                  ? id_of(versions->as_array().front())
                  : "missing";
    visualization = id_of(
        app.call("visualization_create", json::object{{"input",
                                                       {{"experimentId", experiment},
                                                        {"datasetId", dataset},
                                                        {"name", "Andamento"},
                                                        {"chartType", "line"},
                                                        {"config", json::object{{"x", "t"}}}}}}));
  }

  std::string expand(std::string text) const {
    const std::pair<std::string_view, const std::string*> names[] = {
        {"@project", &project},
        {"@experiment", &experiment},
        {"@note", &note},
        {"@dataset", &dataset},
        {"@version", &version},
        {"@line", &line},
        {"@visualization", &visualization},
    };
    for (const auto& [name, value] : names) {
      for (size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + value->size())) {
        text.replace(at, name.size(), *value);
      }
    }
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<Fixture> fixture;
  static int runs = 0;
  if (!fixture || ++runs % kRunsPerApp == 0) {
    fixture.reset();
    fixture = std::make_unique<Fixture>();
  }
  if (size == 0) return 0;
  const std::string_view command = kCommands[data[0] % kCommands.size()];
  auto args =
      parse_json(fixture->expand(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
  if (!args) return 0;
  auto reply = fixture->app.call(command, *args);
  if (reply && command.ends_with("_delete")) fixture->seed();
  return 0;
}
