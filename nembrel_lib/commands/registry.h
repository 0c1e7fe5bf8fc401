// The command registry and dispatcher. A command declares its JSON arguments (camel-case
// keys) and, for an input record, the record's fields with their kinds. The dispatcher checks
// every declared argument before the handler runs, so a handler only ever sees well-formed
// arguments and a bad call touches nothing.
//
// Decoding rules: a text argument or field is required and must be a JSON string; an optional
// one may be absent or null; other kinds as named; undeclared keys are ignored.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nembrel_lib/commands/context.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands {

enum class Kind {
  Text,             // JSON string, required
  OptionalText,     // JSON string, absent or null
  Integer,          // JSON integer, required
  OptionalInteger,  // JSON integer, absent or null
  Boolean,          // JSON boolean, required
  Array,            // JSON array, required
  Object,           // JSON object, required
  OptionalObject,   // JSON object, absent or null
  Any,              // any JSON value, required (null counts as present)
  OptionalAny,      // any JSON value, absent or null
};

struct Field {
  std::string_view key;
  Kind kind;
};

// One declared argument: a text value, or the input record with its fields.
struct Param {
  std::string_view key;
  Kind kind = Kind::Text;
  std::vector<Field> fields = {};  // only for an Object argument (the input record)
};

// Read access to a record whose shape the dispatcher has already checked.
class Fields {
 public:
  explicit Fields(const json::object& object) : object_(object) {}
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> optional_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // The value under `key`, or null when absent.
  const json::value& value(std::string_view key) const;
  const json::object& object() const { return object_; }

 private:
  const json::object& object_;
};

class Args : public Fields {
 public:
  using Fields::Fields;
  // The input record under "input".
  Fields input() const { return Fields(value("input").as_object()); }
};

using Handler = std::function<Result<json::value>(AppContext&, const Args&)>;

struct Command {
  std::string_view name;
  std::vector<Param> params;
  Handler handler;
};

class Registry {
 public:
  void add(Command command);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of the application.
const Registry& all_commands();

// Runs one call: looks the name up, checks the arguments, runs the handler. An exception
// escaping the handler becomes a failure text (and has poisoned any lock it unwound through).
Result<json::value> dispatch(const Registry& registry, AppContext& ctx, std::string_view name,
                             const json::value& args);

}  // namespace nembrel::commands
