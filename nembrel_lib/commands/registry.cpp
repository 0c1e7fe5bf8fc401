#include "nembrel_lib/commands/registry.h"

#include <exception>

namespace nembrel::commands {
namespace {

const json::value kNull;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
      return "a string";
    case Kind::Integer:
    case Kind::OptionalInteger:
      return "an integer";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Array:
      return "an array";
    case Kind::Object:
    case Kind::OptionalObject:
      return "an object";
    case Kind::Any:
    case Kind::OptionalAny:
      return "a value";
  }
  return "a value";
}

bool optional(Kind kind) {
  return kind == Kind::OptionalText || kind == Kind::OptionalInteger ||
         kind == Kind::OptionalObject || kind == Kind::OptionalAny;
}

bool matches(Kind kind, const json::value& v) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
      return v.is_string();
    case Kind::Integer:
    case Kind::OptionalInteger:
      return v.is_int64() || (v.is_uint64() && v.get_uint64() <= INT64_MAX);
    case Kind::Boolean:
      return v.is_bool();
    case Kind::Array:
      return v.is_array();
    case Kind::Object:
    case Kind::OptionalObject:
      return v.is_object();
    case Kind::Any:
    case Kind::OptionalAny:
      return true;
  }
  return false;
}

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

// Returns the problem with `key` in `object` under `kind`, or nothing when it is acceptable.
std::optional<std::string> check(const json::object& object, std::string_view key, Kind kind) {
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) {
    if (optional(kind) || (kind == Kind::Any && v)) return std::nullopt;
    return std::string("missing ") + (v ? "value (got null)" : "key");
  }
  if (!matches(kind, *v)) {
    return "expected " + std::string(kind_name(kind)) + ", got " + json_kind(*v);
  }
  return std::nullopt;
}

std::optional<std::string> check_param(const Param& param, const json::object& args) {
  if (auto problem = check(args, param.key, param.kind)) return problem;
  const json::value* v = args.if_contains(param.key);
  if (param.fields.empty() || !v || !v->is_object()) return std::nullopt;
  for (const auto& field : param.fields) {
    if (auto problem = check(v->as_object(), field.key, field.kind)) {
      return "field `" + std::string(field.key) + "`: " + *problem;
    }
  }
  return std::nullopt;
}

}  // namespace

const json::value& Fields::value(std::string_view key) const {
  const json::value* v = object_.if_contains(key);
  return v ? *v : kNull;
}

std::string Fields::text(std::string_view key) const { return std::string(value(key).as_string()); }

std::optional<std::string> Fields::optional_text(std::string_view key) const {
  const auto& v = value(key);
  if (!v.is_string()) return std::nullopt;
  return std::string(v.as_string());
}

int64_t Fields::integer(std::string_view key) const { return value(key).to_number<int64_t>(); }

std::optional<int64_t> Fields::optional_integer(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.to_number<int64_t>();
}

bool Fields::boolean(std::string_view key) const { return value(key).as_bool(); }

void Registry::add(Command command) {
  std::string name(command.name);
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* Registry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

Result<json::value> dispatch(const Registry& registry, AppContext& ctx, std::string_view name,
                             const json::value& args) {
  const Command* command = registry.find(name);
  if (!command) return fail("unknown command `" + std::string(name) + "`");
  static const json::object kEmpty;
  if (!args.is_object() && !args.is_null()) {
    return fail("invalid arguments for command `" + std::string(name) +
                "`: expected an object, got " + json_kind(args));
  }
  const json::object& object = args.is_object() ? args.as_object() : kEmpty;
  for (const auto& param : command->params) {
    if (auto problem = check_param(param, object)) {
      return fail("invalid argument `" + std::string(param.key) + "` for command `" +
                  std::string(name) + "`: " + *problem);
    }
  }
  try {
    return command->handler(ctx, Args(object));
  } catch (const std::exception& e) {
    return fail("command `" + std::string(name) + "` failed: " + e.what());
  } catch (...) {
    return fail("command `" + std::string(name) + "` failed");
  }
}

}  // namespace nembrel::commands
