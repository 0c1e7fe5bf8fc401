// Tags on experiments. A tag is a name shared by every experiment that carries it; names are
// compared without regard to case (Unicode case folding), so "pH" and "PH" are one tag, kept
// with the spelling it was first given.
//
// The full-text table holds one "tag" row per tagged experiment (its id, title and tag
// names), rewritten here as a whole whenever the experiment's tags are set; the upkeep
// triggers keep its title in step and purge it with the experiment.
#include "nembrel_lib/commands/tags/tags.h"

#include <glib.h>

#include <map>

#include "nembrel_lib/commands/attachments/messages.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::tags {
namespace {

constexpr std::string_view kExperimentTags =
    "SELECT t.id, t.name FROM experiment_tag et JOIN tag t ON t.id = et.tag_id "
    "WHERE et.experiment_id = ?1 ORDER BY t.name COLLATE NOCASE, t.name";

std::string fold(std::string_view name) {
  std::unique_ptr<char, decltype(&g_free)> folded(
      g_utf8_casefold(name.data(), static_cast<gssize>(name.size())), g_free);
  return folded ? std::string(folded.get()) : std::string(name);
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Result<json::array> set_experiment_tags(db::Connection& conn, const std::string& experiment_id,
                                        const std::vector<std::string>& names) {
  auto experiment = NEMBREL_TRY(db::query_one(
      conn, "SELECT id, project_id, title FROM experiment WHERE id = ?1", {experiment_id}));
  if (!experiment) return fail(ErrorKind::NotFound, messages::kExperimentNotFound);

  std::map<std::string, std::string> existing;  // folded name -> tag id
  for (const auto& row : NEMBREL_TRY(db::query_all(conn, "SELECT id, name FROM tag"))) {
    const auto& o = row.as_object();
    existing.emplace(fold(o.at("name").as_string()), std::string(o.at("id").as_string()));
  }

  std::vector<std::string> tag_ids;
  std::vector<std::string> seen;
  for (const auto& given : names) {
    const std::string name = trim(given);
    if (name.empty()) continue;
    const std::string key = fold(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    auto it = existing.find(key);
    if (it == existing.end()) {
      const std::string id = new_uuid();
      NEMBREL_TRY(db::execute(conn, "INSERT INTO tag (id, name) VALUES (?1, ?2)", {id, name}));
      it = existing.emplace(key, id).first;
    }
    tag_ids.push_back(it->second);
  }

  NEMBREL_TRY(
      db::execute(conn, "DELETE FROM experiment_tag WHERE experiment_id = ?1", {experiment_id}));
  for (const auto& id : tag_ids) {
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO experiment_tag (experiment_id, tag_id) VALUES (?1, ?2)",
                            {experiment_id, id}));
  }

  NEMBREL_TRY(db::execute(conn,
                          "DELETE FROM search_index WHERE entity_type = 'tag' AND entity_id = ?1",
                          {experiment_id}));
  auto tags = NEMBREL_TRY(db::query_all(conn, kExperimentTags, {experiment_id}));
  std::string names_text;
  for (const auto& t : tags) {
    if (!names_text.empty()) names_text += ' ';
    names_text += t.as_object().at("name").as_string();
  }
  if (!names_text.empty()) {
    const auto& e = *experiment;
    NEMBREL_TRY(db::execute(conn,
                            "INSERT INTO search_index (entity_type, entity_id, project_id, title, "
                            "body) VALUES ('tag', ?1, ?2, ?3, ?4)",
                            {experiment_id, std::string_view(e.at("project_id").as_string()),
                             std::string_view(e.at("title").as_string()), names_text}));
  }
  return tags;
}

}  // namespace nembrel::tags

namespace nembrel::commands {
namespace {

using tags::kExperimentTags;

struct ExperimentTagsSetInput {
  std::string experiment_id;
  const json::array* names = nullptr;
  static constexpr auto fields =
      std::tuple{field("experimentId", &ExperimentTagsSetInput::experiment_id),
                 field("names", &ExperimentTagsSetInput::names)};
};

Result<json::value> tag_list(Call& call, const NoArgs&) {
  return NEMBREL_TRY(
      db::query_all(call.db(),
                    "SELECT t.id, t.name, COUNT(et.experiment_id) AS use_count FROM tag t "
                    "LEFT JOIN experiment_tag et ON et.tag_id = t.id GROUP BY t.id "
                    "ORDER BY t.name COLLATE NOCASE, t.name"));
}

Result<json::value> experiment_tags(Call& call, const ExperimentIdArg& args) {
  return NEMBREL_TRY(db::query_all(call.db(), kExperimentTags, {args.experiment_id}));
}

// The tags of every experiment of a project, for the board: {experiment_id, id, name} rows.
Result<json::value> tag_list_for_project(Call& call, const ProjectIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(),
      "SELECT et.experiment_id, t.id, t.name FROM experiment_tag et "
      "JOIN tag t ON t.id = et.tag_id JOIN experiment e ON e.id = et.experiment_id "
      "WHERE e.project_id = ?1 ORDER BY et.experiment_id, t.name COLLATE NOCASE, t.name",
      {args.project_id}));
}

// Replaces the experiment's tags with `names`; replies with the experiment's tags.
Result<json::value> experiment_tags_set(Call& call, const ExperimentTagsSetInput& args) {
  std::vector<std::string> names;
  for (const auto& value : *args.names) {
    if (!value.is_string()) {
      return fail(ErrorKind::InvalidInput,
                  messages::invalid_input_field("experiment_tags_set", "names",
                                                "expected an array of strings"));
    }
    names.emplace_back(value.get_string());
  }
  return json::value(NEMBREL_TRY(tags::set_experiment_tags(call.db(), args.experiment_id, names)));
}

}  // namespace

void register_tags(Registry& registry) {
  registry.add(command<NoArgs>("tag_list", Access::Read, tag_list));
  registry.add(command<ProjectIdArg>("tag_list_for_project", Access::Read, tag_list_for_project));
  registry.add(command<ExperimentIdArg>("experiment_tags", Access::Read, experiment_tags));
  registry.add(
      command<ExperimentTagsSetInput>("experiment_tags_set", Access::Write, experiment_tags_set));
}

}  // namespace nembrel::commands
