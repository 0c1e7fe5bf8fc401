// The built-in schema migrations, in the order they run. Names are recorded in _migration,
// so a shipped migration must never be renamed or edited: add a new one instead.
#pragma once

#include <span>
#include <string_view>

namespace nembrel::db {

struct Migration {
  std::string_view name;
  std::string_view sql;
};

std::span<const Migration> built_in_migrations();

}  // namespace nembrel::db
