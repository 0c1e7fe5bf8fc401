// search_query: one search over every local project, answered within a keystroke. The user's
// words become a match expression of quoted prefix phrases (match_expression.h); the store
// orders the hits (newest first, or ranked: see search::Order), keeps 25 and cuts the snippet,
// so the reply never grows with the database. The reply says which order it used:
//   {"hits": [...], "order": "recent" | "rank"}
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/commands/search/match_expression.h"

namespace nembrel::commands {
namespace {

// The inner join drops rows whose project is empty or gone (a deleted project's records).
#define NEMBREL_SEARCH_SELECT                                                           \
  "SELECT search_index.entity_type AS entityType, search_index.entity_id AS entityId, " \
  "search_index.project_id AS projectId, project.name AS projectName, "                 \
  "search_index.title AS title, "                                                       \
  "snippet(search_index, 4, '\u27E6', '\u27E7', '\u2026', 12) AS snippet "              \
  "FROM search_index JOIN project ON project.id = search_index.project_id "             \
  "WHERE search_index MATCH ?1 "

// Rowids grow as records are indexed: FTS5 walks the prefix's doclist backwards and stops at
// the 25th hit.
constexpr std::string_view kRecentSql =
    NEMBREL_SEARCH_SELECT "ORDER BY search_index.rowid DESC LIMIT 25";

// BM25 over the newest kShortRankWindow matches (the rowid of the last of them bounds the
// scan). The ranking function leaves out the words' rarity: counting every row a short prefix
// matches, as bm25() does first, costs more than the whole window.
constexpr std::string_view kRankNewestSql = NEMBREL_SEARCH_SELECT
    "AND search_index.rowid >= coalesce((SELECT rowid FROM search_index "
    "WHERE search_index MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET ?2), -9223372036854775807) "
    "AND rank MATCH 'nembrel_rank_local()' ORDER BY rank LIMIT 25";

constexpr std::string_view kRankSql = NEMBREL_SEARCH_SELECT "ORDER BY rank LIMIT 25";

#undef NEMBREL_SEARCH_SELECT

json::object reply(json::array hits, std::string_view order) {
  return json::object{{"hits", std::move(hits)}, {"order", order}};
}

// A blank query replies without touching the store or its lock.
Result<json::value> search_query(Call& call, const RawQueryArg& args) {
  const std::string expression = search::build_match_expression(args.raw_query);
  const search::Order order = search::order_for(args.raw_query);
  const std::string_view order_name = order == search::Order::Recent ? "recent" : "rank";
  if (expression.empty()) return reply(json::array(), order_name);
  return call.read([&](db::Connection& conn) -> Result<json::value> {
    switch (order) {
      case search::Order::Recent:
        return reply(NEMBREL_TRY(db::query_all(conn, kRecentSql, {expression})), order_name);
      case search::Order::RankNewest:
        return reply(NEMBREL_TRY(db::query_all(conn, kRankNewestSql,
                                               {expression, search::kShortRankWindow - 1})),
                     order_name);
      case search::Order::Rank:
        break;
    }
    return reply(NEMBREL_TRY(db::query_all(conn, kRankSql, {expression})), order_name);
  });
}

}  // namespace

void register_search(Registry& registry) {
  registry.add(command<RawQueryArg>("search_query", Access::Phased, search_query));
}

}  // namespace nembrel::commands
