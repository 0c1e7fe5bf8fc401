// search_query: one search over every local project. The user's words become a match
// expression of quoted prefix phrases (match_expression.h); the store ranks the hits by BM25,
// keeps 25 and cuts the snippet, so the reply never grows with the database.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/match_expression.h"

namespace nembrel::commands {
namespace {

// The inner join drops rows whose project is empty or gone (a deleted project's records).
constexpr std::string_view kSearchSql =
    "SELECT search_index.entity_type AS entityType, search_index.entity_id AS entityId, "
    "search_index.project_id AS projectId, project.name AS projectName, "
    "search_index.title AS title, "
    "snippet(search_index, 4, '\u27E6', '\u27E7', '\u2026', 12) AS snippet "
    "FROM search_index JOIN project ON project.id = search_index.project_id "
    "WHERE search_index MATCH ?1 ORDER BY rank LIMIT 25";

// A blank query replies [] without touching the store or its lock.
Result<json::value> search_query(Call& call, const RawQueryArg& args) {
  const std::string expression = search::build_match_expression(args.raw_query);
  if (expression.empty()) return json::array();
  return call.read([&](db::Connection& conn) -> Result<json::value> {
    return NEMBREL_TRY(db::query_all(conn, kSearchSql, {expression}));
  });
}

}  // namespace

void register_search(Registry& registry) {
  registry.add(command<RawQueryArg>("search_query", Access::Phased, search_query));
}

}  // namespace nembrel::commands
