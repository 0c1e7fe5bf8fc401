#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_health(Registry& registry) {
  registry.add({"db_health", {}, [](AppContext& ctx, const Args&) -> Result<json::value> {
                  auto db = NEMBREL_TRY(ctx.db.lock());
                  auto stmt =
                      NEMBREL_TRY(db::Statement::prepare(*db, "SELECT COUNT(*) FROM _migration"));
                  int64_t count = 0;
                  if (NEMBREL_TRY(stmt.step())) count = sqlite3_column_int64(stmt.handle(), 0);
                  return json::object{{"ok", true}, {"migrationsApplied", count}};
                }});
}

}  // namespace nembrel::commands
