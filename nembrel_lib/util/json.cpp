#include "nembrel_lib/util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nembrel {
namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Collects the writer's many small pieces and hands them to the output in large blocks: an
// append to a string costs a call and a capacity check, more than copying a short piece.
// The output is a std::string or, for texts that end up in a reply, a json::string, so a
// large text is never copied from one to the other.
template <typename Out>
class Buffer {
 public:
  explicit Buffer(Out& out) : out_(out) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  void push_back(char c) {
    if (used_ == sizeof block_) flush();
    block_[used_++] = c;
  }
  void append(std::string_view s) {
    if (s.size() > sizeof block_ - used_) {
      flush();
      if (s.size() > sizeof block_) {
        out_.append(s);
        return;
      }
    }
    std::memcpy(block_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  void append(size_t count, char c) {
    for (size_t i = 0; i < count; ++i) push_back(c);
  }
  Buffer& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  // Must be called once the writing is done.
  void flush() {
    out_.append(std::string_view(block_, used_));
    used_ = 0;
  }

 private:
  Out& out_;
  size_t used_ = 0;
  char block_[16384];
};

template <typename Out>
void write_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escaping
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

template <typename Out>
void write_double(Out& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  out.append(text);
  // Keep a whole double recognisable as a double, so a value read back keeps its kind.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Out>
class Writer {
 public:
  Writer(Out& out, JsonStyle style) : out_(out), pretty_(style == JsonStyle::Pretty) {}

  void write_document(const json::value& v) {
    write(v, 0);
    out_.flush();
  }

 private:
  void write(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        out_ += "null";
        break;
      case json::kind::bool_:
        out_ += v.get_bool() ? "true" : "false";
        break;
      case json::kind::int64:
        write_integer(v.get_int64());
        break;
      case json::kind::uint64:
        write_integer(v.get_uint64());
        break;
      case json::kind::double_:
        write_double(out_, v.get_double());
        break;
      case json::kind::string:
        write_string(out_, v.get_string());
        break;
      case json::kind::array:
        write_array(v.get_array(), depth);
        break;
      case json::kind::object:
        write_object(v.get_object(), depth);
        break;
    }
  }

  template <typename N>
  void write_integer(N n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(std::string_view(buf, static_cast<size_t>(end - buf)));
  }

  void newline(int depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void write_array(const json::array& a, int depth) {
    out_.push_back('[');
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out_.push_back(',');
      newline(depth + 1);
      write(a[i], depth + 1);
    }
    if (!a.empty()) newline(depth);
    out_.push_back(']');
  }

  void write_object(const json::object& o, int depth) {
    std::vector<const json::key_value_pair*> members;
    members.reserve(o.size());
    for (const auto& kv : o) members.push_back(&kv);
    // char_traits<char> compares as unsigned bytes, which is the order we promise.
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    out_.push_back('{');
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out_.push_back(',');
      newline(depth + 1);
      write_string(out_, members[i]->key());
      out_ += pretty_ ? ": " : ":";
      write(members[i]->value(), depth + 1);
    }
    if (!members.empty()) newline(depth);
    out_.push_back('}');
  }

  Buffer<Out> out_;
  bool pretty_;
};

}  // namespace

std::string write_json(const json::value& value, JsonStyle style) {
  std::string out;
  Writer<std::string>(out, style).write_document(value);
  return out;
}

void append_json(json::string& out, const json::value& value) {
  Writer<json::string>(out, JsonStyle::Compact).write_document(value);
}

Result<json::value> parse_json(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = 512;
  // One arena per parsed document: requests and files are read whole and dropped whole, and
  // a table of millions of cells then costs no allocation per cell.
  json::value v =
      json::parse(text, ec, json::make_shared_resource<json::monotonic_resource>(), options);
  if (ec) return fail(ErrorKind::InvalidInput, ec.message());
  return v;
}

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one
// (truncated, overlong, surrogate, beyond U+10FFFF, stray continuation byte).
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  uint32_t cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII dominates stored text; step over it eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const size_t len = valid_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = valid_sequence_length(s, i);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    ++i;
    // Skip the continuation bytes of the broken sequence so it yields one replacement.
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace nembrel
