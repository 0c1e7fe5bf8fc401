// dashboard_summary: what the project view shows above its board, in one call: experiment
// counts per status, a merged feed of recent activity, and the last changed visualizations.
// Read-only; every query runs under the DbState lock and the first failing one ends the
// command with its message, so no partial summary is ever returned.
#include <algorithm>
#include <cstdint>

#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {
namespace {

constexpr size_t kFeedLength = 8;
constexpr size_t kLabelCodePoints = 80;

constexpr std::string_view kStatusCounts =
    "SELECT status, COUNT(*) AS count FROM experiment WHERE project_id = ?1 GROUP BY status";
constexpr std::string_view kRecentNotes =
    "SELECT note.body AS label, note.updated_at AS timestamp FROM note "
    "JOIN experiment ON experiment.id = note.experiment_id "
    "WHERE experiment.project_id = ?1 ORDER BY note.updated_at DESC LIMIT 5";
constexpr std::string_view kRecentVersions =
    "SELECT dataset.name AS label, dataset_version.created_at AS timestamp FROM dataset_version "
    "JOIN dataset ON dataset.id = dataset_version.dataset_id "
    "JOIN experiment ON experiment.id = dataset.experiment_id "
    "WHERE experiment.project_id = ?1 ORDER BY dataset_version.created_at DESC LIMIT 5";
constexpr std::string_view kRecentExperiments =
    "SELECT title AS label, updated_at AS timestamp FROM experiment "
    "WHERE project_id = ?1 ORDER BY updated_at DESC LIMIT 5";
constexpr std::string_view kRecentVisualizations =
    "SELECT visualization.* FROM visualization "
    "JOIN experiment ON experiment.id = visualization.experiment_id "
    "WHERE experiment.project_id = ?1 ORDER BY visualization.updated_at DESC LIMIT 4";

std::string_view text_or_empty(const json::value& v) {
  return v.is_string() ? std::string_view(v.as_string()) : std::string_view();
}

// The first `count` code points of valid UTF-8 `text` (row_to_json has already replaced any
// invalid bytes), never cutting inside a character.
std::string_view first_code_points(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
    const auto b = static_cast<uint8_t>(text[i]);
    i += b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
  }
  return text.substr(0, std::min(i, text.size()));
}

Result<json::object> status_counts(db::Connection& conn, const std::string& project_id) {
  json::object counts{{"pianificato", 0}, {"in_corso", 0}, {"concluso", 0}, {"archiviato", 0}};
  for (const auto& row : NEMBREL_TRY(db::query_all(conn, kStatusCounts, {project_id}))) {
    const auto& r = row.as_object();
    counts[text_or_empty(r.at("status"))] = r.at("count");
  }
  return counts;
}

// Appends one item per row of `sql`; the note source cuts its label to 80 code points.
Status collect(db::Connection& conn, const std::string& project_id, std::string_view sql,
               std::string_view type, json::array& items) {
  for (auto& row : NEMBREL_TRY(db::query_all(conn, sql, {project_id}))) {
    auto& r = row.as_object();
    json::value label = r["label"];
    if (type == "nota")
      label = json::string(first_code_points(text_or_empty(label), kLabelCodePoints));
    items.push_back(
        json::object{{"type", type}, {"label", std::move(label)}, {"timestamp", r["timestamp"]}});
  }
  return success();
}

// Up to five items per source (each query's LIMIT) in the order notes, dataset versions,
// experiments; then a stable sort newest first (ties keep that order; a non-text time sorts last)
// and the first eight kept.
Result<json::array> activity(db::Connection& conn, const std::string& project_id) {
  json::array items;
  NEMBREL_TRY(collect(conn, project_id, kRecentNotes, "nota", items));
  NEMBREL_TRY(collect(conn, project_id, kRecentVersions, "dataset", items));
  NEMBREL_TRY(collect(conn, project_id, kRecentExperiments, "esperimento", items));
  std::stable_sort(items.begin(), items.end(), [](const json::value& a, const json::value& b) {
    return text_or_empty(a.as_object().at("timestamp")) >
           text_or_empty(b.as_object().at("timestamp"));
  });
  if (items.size() > kFeedLength) items.resize(kFeedLength);
  return items;
}

Result<json::value> dashboard_summary(Call& call, const ProjectIdArg& args) {
  const std::string& project_id = args.project_id;
  auto counts = NEMBREL_TRY(status_counts(call.db(), project_id));
  auto feed = NEMBREL_TRY(activity(call.db(), project_id));
  auto visualizations = NEMBREL_TRY(db::query_all(call.db(), kRecentVisualizations, {project_id}));
  return json::object{{"statusCounts", std::move(counts)},
                      {"activity", std::move(feed)},
                      {"recentVisualizations", std::move(visualizations)}};
}

}  // namespace

void register_dashboard(Registry& registry) {
  registry.add(command<ProjectIdArg>("dashboard_summary", Access::Read, dashboard_summary));
}

}  // namespace nembrel::commands
