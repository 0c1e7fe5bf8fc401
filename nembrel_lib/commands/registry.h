// The command registry and dispatcher.
//
// A command declares, when it is registered, its argument record (record.h), how it reaches
// the store and on which lane it runs. The dispatcher decodes the arguments before the handler
// runs, so a handler only ever sees well-formed input and a bad call touches nothing; and it
// owns the store's lock and transactions, so a command's writes land whole or not at all:
//
//   Access::None    the command never touches the store.
//   Access::Read    the dispatcher holds the DbState lock while the handler runs (call.db()).
//   Access::Write   the same inside one transaction (BEGIN IMMEDIATE … COMMIT), rolled back
//                   when the handler fails or throws.
//   Access::Phased  the command waits on something outside (a server, a dialog) and must not
//                   hold the store meanwhile: it reaches the store in short phases through
//                   call.read(f) and, if registered with Writes::Yes, call.write(f), each
//                   write phase one transaction.
//
// Lane::Network commands talk to a collaboration server; hosts run them on a worker of their
// own (worker.h), so a slow server never holds up local commands.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "nembrel_lib/commands/context.h"
#include "nembrel_lib/commands/record.h"
#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/db/search_index.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands {

enum class Access { None, Read, Write, Phased };
enum class Writes { No, Yes };
enum class Lane { Local, Network };

// What a handler gets besides its arguments: the application and, as its registration says,
// the store.
class Call {
 public:
  Call(AppContext& app, std::string_view command, Writes writes, db::Connection* held)
      : app(app), command_(command), writes_(writes), held_(held) {}

  AppContext& app;

  // The connection held for the whole command (Access::Read and Access::Write only).
  db::Connection& db() const { return *held_; }

  // Access::Phased: runs `f(connection)` under the DbState lock. `f` returns a Result.
  template <typename F>
  auto read(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    auto guard = NEMBREL_TRY(app.db.lock());
    return f(*guard);
  }

  // Access::Phased with Writes::Yes: runs `f(connection)` under the lock in one transaction,
  // committed only when `f` succeeds.
  template <typename F>
  auto write(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    if (writes_ != Writes::Yes) return undeclared_write();
    auto guard = NEMBREL_TRY(app.db.lock());
    auto tx = NEMBREL_TRY(db::Transaction::begin(*guard));
    auto result = f(*guard);
    if (!result.ok()) return result;
    NEMBREL_TRY(db::search_index::flush(*guard));
    NEMBREL_TRY(tx.commit());
    return result;
  }

 private:
  Error undeclared_write() const;
  std::string_view command_;
  Writes writes_;
  db::Connection* held_;
};

using Handler = std::function<Result<json::value>(Call&, const json::object& args)>;

struct Command {
  std::string_view name;
  Access access = Access::Read;
  Writes writes = Writes::No;
  Lane lane = Lane::Local;
  json::object args_shape;  // for the manifest
  Handler run;              // decodes the arguments, then calls the handler
};

// Options of a registration beyond the access: whether a phased command writes, and its lane.
struct Options {
  Writes writes = Writes::No;
  Lane lane = Lane::Local;
};

// A command whose arguments decode into `A` and whose handler is `f(Call&, const A&)`.
template <Record A, typename F>
Command command(std::string_view name, Access access, F f, Options options = {}) {
  Writes writes = access == Access::Write ? Writes::Yes : options.writes;
  return {name,
          access,
          writes,
          options.lane,
          record_shape<A>(),
          [name, f = std::move(f)](Call& call, const json::object& args) -> Result<json::value> {
            auto decoded = NEMBREL_TRY(decode_record<A>(name, args));
            return f(call, decoded);
          }};
}

class Registry {
 public:
  void add(Command command);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }
  // Every command with its argument shapes, access and lane, as `nembrel call --list` prints
  // it: {"commands": {name: {"args": {…}, "lane": "local"|"network", "writes": bool}}}.
  json::object manifest() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of the application.
const Registry& all_commands();

// Runs one call: looks the name up, decodes the arguments, takes the store as the command
// declared, runs the handler. An exception escaping the handler becomes a failure of kind
// Internal (and has poisoned any lock it unwound through).
Result<json::value> dispatch(const Registry& registry, AppContext& ctx, std::string_view name,
                             const json::value& args);

// The lane of `name`; unknown names run locally (where they fail at once).
Lane lane_of(const Registry& registry, std::string_view name);

}  // namespace nembrel::commands
