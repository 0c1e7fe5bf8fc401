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
// Each source gives at most as many items as the feed holds, so the feed is the eight newest
// changes whatever their kinds; each item appears once, at its last change.
constexpr std::string_view kRecentNotes =
    "SELECT note.body AS label, note.updated_at AS timestamp FROM note "
    "JOIN experiment ON experiment.id = note.experiment_id "
    "WHERE experiment.project_id = ?1 ORDER BY note.updated_at DESC LIMIT 8";
// A dataset once, at its newest version.
constexpr std::string_view kRecentDatasets =
    "SELECT dataset.name AS label, MAX(dataset_version.created_at) AS timestamp "
    "FROM dataset_version JOIN dataset ON dataset.id = dataset_version.dataset_id "
    "JOIN experiment ON experiment.id = dataset.experiment_id "
    "WHERE experiment.project_id = ?1 GROUP BY dataset.id ORDER BY timestamp DESC LIMIT 8";
constexpr std::string_view kRecentExperiments =
    "SELECT title AS label, updated_at AS timestamp FROM experiment "
    "WHERE project_id = ?1 ORDER BY updated_at DESC LIMIT 8";
constexpr std::string_view kRecentVisualizations =
    "SELECT visualization.* FROM visualization "
    "JOIN experiment ON experiment.id = visualization.experiment_id "
    "WHERE experiment.project_id = ?1 ORDER BY visualization.updated_at DESC LIMIT 4";

std::string_view text_or_empty(const json::value& v) {
  return v.is_string() ? std::string_view(v.as_string()) : std::string_view();
}

size_t code_point_length(uint8_t lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A note as one line: every run of blanks (line breaks included) becomes one space, and the ends
// are trimmed.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_blank(c))
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// `text` (valid UTF-8: row_to_json has already replaced any invalid bytes) as one line of at
// most `limit` code points. A longer text is cut after its last whole word that leaves room for
// an ellipsis, and the ellipsis is added; a single word longer than the limit is cut inside,
// never inside a character.
std::string feed_label(std::string_view text, size_t limit) {
  std::string line = one_line(text);
  // `keep`: the bytes of the first limit - 1 code points; `fits`: whether the rest is short
  // enough to show whole.
  size_t keep = 0, counted = 0, last_blank = std::string::npos;
  while (keep < line.size() && counted < limit - 1) {
    if (line[keep] == ' ') last_blank = keep;
    keep += code_point_length(static_cast<uint8_t>(line[keep]));
    ++counted;
  }
  if (keep >= line.size()) return line;
  const size_t next = code_point_length(static_cast<uint8_t>(line[keep]));
  if (keep + next >= line.size()) return line;  // exactly `limit` code points
  const bool inside_word = line[keep] != ' ';
  if (inside_word && last_blank != std::string::npos) keep = last_blank;
  line.resize(keep);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\u2026";
}

Result<json::object> status_counts(db::Connection& conn, const std::string& project_id) {
  json::object counts{{"pianificato", 0}, {"in_corso", 0}, {"concluso", 0}, {"archiviato", 0}};
  for (const auto& row : NEMBREL_TRY(db::query_all(conn, kStatusCounts, {project_id}))) {
    const auto& r = row.as_object();
    counts[text_or_empty(r.at("status"))] = r.at("count");
  }
  return counts;
}

// Appends one item per row of `sql`; a note's label is its text as one line of at most 80 code
// points, cut between words.
Status collect(db::Connection& conn, const std::string& project_id, std::string_view sql,
               std::string_view type, json::array& items) {
  for (auto& row : NEMBREL_TRY(db::query_all(conn, sql, {project_id}))) {
    auto& r = row.as_object();
    json::value label = r["label"];
    if (type == "nota") label = json::string(feed_label(text_or_empty(label), kLabelCodePoints));
    items.push_back(
        json::object{{"type", type}, {"label", std::move(label)}, {"timestamp", r["timestamp"]}});
  }
  return success();
}

// Up to eight items per source (each query's LIMIT) in the order notes, datasets, experiments; then
// a stable sort newest first (ties keep that order; a non-text time sorts last) and the first eight
// kept.
Result<json::array> activity(db::Connection& conn, const std::string& project_id) {
  json::array items;
  NEMBREL_TRY(collect(conn, project_id, kRecentNotes, "nota", items));
  NEMBREL_TRY(collect(conn, project_id, kRecentDatasets, "dataset", items));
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
