// Typed command inputs. An argument record is a plain struct with one field table that names
// the JSON key of each member:
//
//   struct NoteUpdateInput {
//     std::string id;
//     std::string body;
//     static constexpr auto fields = std::tuple{field("id", &NoteUpdateInput::id),
//                                               field("body", &NoteUpdateInput::body)};
//   };
//
// The same table drives decoding (decode_record) and the manifest of argument shapes
// (record_shape), and handlers read members, not keys: a misspelt key exists in one place only
// and shows in the manifest, a misspelt member does not compile.
//
// A member's C++ type says what its key accepts:
//   std::string                  a JSON string, required
//   std::optional<std::string>  a JSON string, absent or null
//   int64_t / std::optional<int64_t>   a JSON integer
//   bool                         a JSON boolean, required
//   const json::array*           a JSON array, required (points into the call's arguments)
//   const json::value*           any JSON value, required; null counts as present
//   a record R / std::optional<R>      a JSON object decoded as R
// Keys the record does not name are ignored. Nothing is trimmed or otherwise checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::commands {

template <typename R, typename M>
struct FieldDef {
  std::string_view key;
  M R::*member;
};

template <typename R, typename M>
constexpr FieldDef<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

template <typename T>
concept Record = requires {
  T::fields;
};

namespace record_detail {

// The problem with one value, or nothing when it is acceptable. "missing key" and the like
// read as the tail of "invalid argument `k` for command `c`: …".
using Problem = std::optional<std::string>;

std::string json_kind(const json::value& v);
Problem missing(const json::value* v);
Problem expected(std::string_view what, const json::value& v);
json::object shape(std::string_view type, bool optional = false);

template <typename M>
struct Codec;

template <>
struct Codec<std::string> {
  static Problem decode(const json::value* v, std::string& out) {
    if (!v || v->is_null()) return missing(v);
    if (!v->is_string()) return expected("a string", *v);
    out = std::string(v->get_string());
    return std::nullopt;
  }
  static json::object describe() { return shape("string"); }
};

template <>
struct Codec<int64_t> {
  static Problem decode(const json::value* v, int64_t& out) {
    if (!v || v->is_null()) return missing(v);
    if (v->is_int64()) {
      out = v->get_int64();
    } else if (v->is_uint64() && v->get_uint64() <= INT64_MAX) {
      out = static_cast<int64_t>(v->get_uint64());
    } else {
      return expected("an integer", *v);
    }
    return std::nullopt;
  }
  static json::object describe() { return shape("integer"); }
};

template <>
struct Codec<bool> {
  static Problem decode(const json::value* v, bool& out) {
    if (!v || v->is_null()) return missing(v);
    if (!v->is_bool()) return expected("a boolean", *v);
    out = v->get_bool();
    return std::nullopt;
  }
  static json::object describe() { return shape("boolean"); }
};

template <>
struct Codec<const json::array*> {
  static Problem decode(const json::value* v, const json::array*& out) {
    if (!v || v->is_null()) return missing(v);
    if (!v->is_array()) return expected("an array", *v);
    out = &v->get_array();
    return std::nullopt;
  }
  static json::object describe() { return shape("array"); }
};

// Any value, null included, but the key must be there.
template <>
struct Codec<const json::value*> {
  static Problem decode(const json::value* v, const json::value*& out) {
    if (!v) return missing(v);
    out = v;
    return std::nullopt;
  }
  static json::object describe() { return shape("any"); }
};

template <typename M>
struct Codec<std::optional<M>> {
  static Problem decode(const json::value* v, std::optional<M>& out) {
    if (!v || v->is_null()) {
      out.reset();
      return std::nullopt;
    }
    M value{};
    if (auto problem = Codec<M>::decode(v, value)) return problem;
    out = std::move(value);
    return std::nullopt;
  }
  static json::object describe() {
    json::object s = Codec<M>::describe();
    s["optional"] = true;
    return s;
  }
};

// The first field of a record that cannot be decoded, and why.
struct FieldProblem {
  std::string_view key;
  std::string problem;
};

template <Record R>
struct Codec<R> {
  static Problem decode(const json::value* v, R& out) {
    if (!v || v->is_null()) return missing(v);
    if (!v->is_object()) return expected("an object", *v);
    auto bad = decode_fields(v->get_object(), out);
    if (!bad) return std::nullopt;
    return "field `" + std::string(bad->key) + "`: " + bad->problem;
  }

  // Decodes every field in table order and stops at the first problem.
  static std::optional<FieldProblem> decode_fields(const json::object& object, R& out) {
    std::optional<FieldProblem> bad;
    std::apply([&](const auto&... f) { (void)((bad = decode_one(object, out, f), !bad) && ...); },
               R::fields);
    return bad;
  }

  static json::object describe() {
    json::object s = shape("object");
    s["fields"] = describe_fields();
    return s;
  }

  static json::object describe_fields() {
    json::object fields;
    std::apply([&](const auto&... f) { ((fields[f.key] = describe_one(f)), ...); }, R::fields);
    return fields;
  }

 private:
  template <typename M>
  static std::optional<FieldProblem> decode_one(const json::object& object, R& out,
                                                const FieldDef<R, M>& f) {
    auto problem = Codec<M>::decode(object.if_contains(f.key), out.*(f.member));
    if (!problem) return std::nullopt;
    return FieldProblem{f.key, std::move(*problem)};
  }
  template <typename M>
  static json::value describe_one(const FieldDef<R, M>&) {
    return Codec<M>::describe();
  }
};

}  // namespace record_detail

// Decodes the arguments of a call into `R`; the failure names the key and the problem, in the
// form "invalid argument `k` for command `c`: …".
template <Record R>
Result<R> decode_record(std::string_view command, const json::object& args) {
  R out{};
  if (auto bad = record_detail::Codec<R>::decode_fields(args, out)) {
    return fail(ErrorKind::InvalidInput, "invalid argument `" + std::string(bad->key) +
                                             "` for command `" + std::string(command) +
                                             "`: " + bad->problem);
  }
  return out;
}

// The shapes of a record's keys, for the manifest: {key: {"type": …, "optional"?, "fields"?}}.
template <Record R>
json::object record_shape() {
  return record_detail::Codec<R>::describe_fields();
}

// ---- the argument records shared by many commands ----

struct NoArgs {
  static constexpr std::tuple<> fields{};
};

// The one input record of a command, under the key "input".
template <Record T>
struct Input {
  T input;
  static constexpr auto fields = std::tuple{field("input", &Input::input)};
};

#define NEMBREL_TEXT_ARG(Name, key, member)                               \
  struct Name {                                                           \
    std::string member;                                                   \
    static constexpr auto fields = std::tuple{field(key, &Name::member)}; \
  }

NEMBREL_TEXT_ARG(IdArg, "id", id);
NEMBREL_TEXT_ARG(ProjectIdArg, "projectId", project_id);
NEMBREL_TEXT_ARG(ExperimentIdArg, "experimentId", experiment_id);
NEMBREL_TEXT_ARG(NoteIdArg, "noteId", note_id);
NEMBREL_TEXT_ARG(DatasetIdArg, "datasetId", dataset_id);
NEMBREL_TEXT_ARG(VersionIdArg, "versionId", version_id);
NEMBREL_TEXT_ARG(ResearchLineIdArg, "researchLineId", research_line_id);
NEMBREL_TEXT_ARG(ConnectionIdArg, "connectionId", connection_id);
NEMBREL_TEXT_ARG(RawQueryArg, "rawQuery", raw_query);
NEMBREL_TEXT_ARG(FilePathArg, "filePath", file_path);
NEMBREL_TEXT_ARG(LogPathArg, "logPath", log_path);

#undef NEMBREL_TEXT_ARG

}  // namespace nembrel::commands
