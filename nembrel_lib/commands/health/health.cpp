/*
 * Registers db_health, a read command that replies ok with the count of rows in the _migration
 * table.
 */
#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {
namespace {

Result<json::value> db_health(Call& call, const NoArgs&) {
  auto stmt = NEMBREL_TRY(db::Statement::prepare(call.db(), "SELECT COUNT(*) FROM _migration"));
  int64_t count = 0;
  // count stays 0 only if the query yields no row.
  if (NEMBREL_TRY(stmt.step())) count = sqlite3_column_int64(stmt.handle(), 0);
  return json::object{{"ok", true}, {"migrationsApplied", count}};
}

}  // namespace

void register_health(Registry& registry) {
  registry.add(command<NoArgs>("db_health", Access::Read, db_health));
}

}  // namespace nembrel::commands
