/*
 * Implements the command registry and the dispatcher. Registry keeps commands in a map ordered by
 * name. dispatch looks a name up, turns the arguments into an object and hands the command to
 * run_with_store. run_with_store takes the DbState lock, and a transaction for writes, as the
 * command's access asks, and then calls its run handler. The record_detail helpers build the texts
 * and shapes that argument decoding and the manifest use.
 */
#include "nembrel_lib/commands/registry.h"

#include <exception>
#include <optional>

#include "nembrel_lib/db/search_index.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace record_detail {

// Names a value's kind with its article for error texts: both 42 and a large unsigned value give
// "an integer".
std::string json_kind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
      return "an integer";
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

// A null pointer means the key is absent ("missing key"). A non-null one gives "missing value (got
// null)".
Problem missing(const json::value* v) {
  return std::string("missing ") + (v ? "value (got null)" : "key");
}

// For example, expected("a string", 5) gives "expected a string, got an integer".
Problem expected(std::string_view what, const json::value& v) {
  return "expected " + std::string(what) + ", got " + json_kind(v);
}

// Only optional fields carry "optional": true; required ones have just {"type": type}.
json::object shape(std::string_view type, bool optional) {
  json::object s{{"type", type}};
  if (optional) s["optional"] = true;
  return s;
}

}  // namespace record_detail

namespace {

// Runs the handler with the store taken as the command declared. A failure (or an exception)
// inside a write leaves the transaction to roll back as `tx` unwinds, before the lock is freed.
Result<json::value> run_with_store(const Command& command, AppContext& ctx,
                                   const json::object& args) {
  // None and Phased run without the lock, and the Call holds no connection, so call.db() has
  // nothing behind it for them.
  if (command.access != Access::Read && command.access != Access::Write) {
    Call call(ctx, command.name, command.writes, nullptr);
    return command.run(call, args);
  }
  // When the lock cannot be taken, the handler never runs.
  auto guard = NEMBREL_TRY(ctx.db.lock());
  Call call(ctx, command.name, command.writes, &*guard);
  if (command.access == Access::Read) return command.run(call, args);
  auto tx = NEMBREL_TRY(db::Transaction::begin(*guard));
  auto result = command.run(call, args);
  if (!result.ok()) return result;
  // The index flush runs inside the same transaction, so index changes commit or roll back with
  // the records.
  NEMBREL_TRY(db::search_index::flush(*guard));
  NEMBREL_TRY(tx.commit());
  return result;
}

}  // namespace

Error Call::undeclared_write() const {
  return fail(ErrorKind::Internal, messages::undeclared_write(command_));
}

// The key is an owned copy of the name. Registering the same name again replaces the earlier
// command.
void Registry::add(Command command) {
  std::string name(command.name);
  commands_.insert_or_assign(std::move(name), std::move(command));
}

// std::less<> lets a string_view search the map without building a std::string.
const Command* Registry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// Commands come out in the map's byte order of names.
json::object Registry::manifest() const {
  json::object commands;
  for (const auto& [name, command] : commands_) {
    commands[name] = json::object{{"args", command.args_shape},
                                  {"lane", command.lane == Lane::Network ? "network" : "local"},
                                  {"writes", command.writes == Writes::Yes}};
  }
  return json::object{{"commands", std::move(commands)}};
}

Lane lane_of(const Registry& registry, std::string_view name) {
  const Command* command = registry.find(name);
  return command ? command->lane : Lane::Local;
}

Result<json::value> dispatch(const Registry& registry, AppContext& ctx, std::string_view name,
                             const json::value& args) {
  const Command* command = registry.find(name);
  if (!command) return fail(ErrorKind::NotFound, messages::unknown_command(name));
  // Static, so the reference taken below stays valid for the whole call. Null arguments count as
  // an empty object; [] fails as "an array".
  static const json::object kEmpty;
  if (!args.is_object() && !args.is_null()) {
    return fail(ErrorKind::InvalidInput,
                messages::args_not_object(name, record_detail::json_kind(args)));
  }
  const json::object& object = args.is_object() ? args.get_object() : kEmpty;
  // Any exception, including one that is not a std::exception, becomes an Internal failure naming
  // the command.
  try {
    return run_with_store(*command, ctx, object);
  } catch (const std::exception& e) {
    return fail(ErrorKind::Internal, messages::command_threw(name, e.what()));
  } catch (...) {
    return fail(ErrorKind::Internal, messages::command_threw(name, ""));
  }
}

}  // namespace nembrel::commands
