/*
 * Decodes and builds Engine.IO and Socket.IO text frames. parse() reads the Engine.IO type digit
 * and hands type 4 messages to parse_socket_io, which strips the attachment count, namespace and
 * ack id before parsing the JSON payload. The builders put fixed prefix digits before serialized
 * JSON, and backoff_delay computes the waits that Backoff in the header steps through. Malformed
 * input becomes a Network error naming the part that failed.
 */
#include "nembrel_lib/socket_manager/protocol.h"

#include <algorithm>
#include <cmath>

#include "nembrel_lib/util/messages.h"

namespace nembrel::socket_manager::protocol {
namespace {

Error bad(std::string_view what) {
  return fail(ErrorKind::Network, messages::invalid_socket_packet(what));
}

// A missing, non-numeric, infinite or NaN value keeps the fallback. Numbers are clamped as doubles
// into [kMinPing, kMaxPing] before truncation, so 500 becomes 1000, 1e30 becomes 300000 and
// 25000.7 becomes 25000.
std::chrono::milliseconds ping_millis(const json::object& o, std::string_view key,
                                      std::chrono::milliseconds fallback) {
  const auto* v = o.if_contains(key);
  if (!v) return fallback;
  // Compared as a double, so no server value can overflow on its way into a duration.
  double ms;
  if (v->is_int64()) {
    ms = static_cast<double>(v->get_int64());
  } else if (v->is_uint64()) {
    ms = static_cast<double>(v->get_uint64());
  } else if (v->is_double() && std::isfinite(v->get_double())) {
    ms = v->get_double();
  } else {
    return fallback;
  }
  ms = std::clamp(ms, static_cast<double>(kMinPing.count()), static_cast<double>(kMaxPing.count()));
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

Result<Packet> parse_socket_io(std::string_view s) {
  if (s.empty()) return bad("vuoto");
  Packet p;
  char type = s.front();
  s.remove_prefix(1);
  // The count is limited to six digits so stoi cannot overflow, and an empty count or a missing
  // dash is refused; "1-[...]" after the type gives one attachment.
  if (type == '5' || type == '6') {  // binary packets: "<n>-" attachment count
    size_t dash = s.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 6) return bad("allegati");
    for (char c : s.substr(0, dash)) {
      if (c < '0' || c > '9') return bad("allegati");
    }
    p.attachments = std::stoi(std::string(s.substr(0, dash)));
    s.remove_prefix(dash + 1);
  }
  bool default_namespace = true;
  // The namespace runs up to the first comma, and a frame with no comma keeps only the namespace
  // with an empty payload; only "/" counts as the default.
  if (!s.empty() && s.front() == '/') {
    size_t comma = s.find(',');
    std::string_view nsp = s.substr(0, comma);
    default_namespace = nsp == "/";
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
  }
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') s.remove_prefix(1);  // ack id
  json::value data;
  // Parsed before the namespace check, so malformed JSON fails the frame whatever namespace it
  // names.
  if (!s.empty()) data = NEMBREL_TRY(parse_json(s));
  if (!default_namespace) return p;  // Other

  switch (type) {
    case '0':
      p.kind = PacketKind::Connect;
      if (data.is_object()) {
        if (const auto* pid = data.as_object().if_contains("pid"); pid && pid->is_string()) {
          p.pid = std::string(pid->as_string());
        }
      }
      return p;
    case '1':
      p.kind = PacketKind::Disconnect;
      return p;
    case '4': {
      p.kind = PacketKind::ConnectError;
      p.message = "connessione rifiutata dal server";
      if (data.is_object()) {
        if (const auto* m = data.as_object().if_contains("message"); m && m->is_string()) {
          p.message = std::string(m->as_string());
        }
      }
      return p;
    }
    case '2':
    case '5': {
      // An event needs a non-empty array that starts with its name string; the name is taken out,
      // so ["msg",1,2] gives name "msg" and arguments [1,2].
      if (!data.is_array() || data.as_array().empty() || !data.as_array()[0].is_string()) {
        return bad("evento");
      }
      auto& array = data.as_array();
      p.kind = PacketKind::Event;
      p.name = std::string(array[0].as_string());
      p.arguments = json::array(array.begin() + 1, array.end());
      return p;
    }
    // ACK and binary ACK packets are accepted but left as Other.
    case '3':
    case '6':
      return p;
    default:
      return bad("tipo");
  }
}

}  // namespace

Result<Packet> parse(std::string_view frame) {
  if (frame.empty()) return bad("vuoto");
  Packet p;
  char type = frame.front();
  std::string_view rest = frame.substr(1);
  switch (type) {
    case '0': {
      auto data = NEMBREL_TRY(parse_json(rest));
      if (!data.is_object()) return bad("apertura");
      p.kind = PacketKind::Open;
      // OpenPacket's defaults stand wherever the server omits or mistypes a field.
      p.open.ping_interval = ping_millis(data.as_object(), "pingInterval", p.open.ping_interval);
      p.open.ping_timeout = ping_millis(data.as_object(), "pingTimeout", p.open.ping_timeout);
      return p;
    }
    case '1':
      p.kind = PacketKind::Close;
      return p;
    case '2':
      p.kind = PacketKind::Ping;
      return p;
    case '3':
      p.kind = PacketKind::Pong;
      return p;
    case '4':
      return parse_socket_io(rest);
    case '5':
    case '6':
      p.kind = PacketKind::Noop;
      return p;
    default:
      return bad("tipo Engine.IO");
  }
}

std::string connect_packet(const json::object& auth) { return "40" + write_json(auth); }

// Works on a copy, so the caller's auth object is unchanged; pid and offset overwrite any keys of
// the same name.
std::string resume_packet(const json::object& auth, std::string_view pid, std::string_view offset) {
  json::object with = auth;
  with["pid"] = pid;
  with["offset"] = offset;
  return connect_packet(with);
}

// An event whose last argument is not a string keeps all of its arguments and yields an empty
// offset.
std::string take_offset(Packet& event) {
  if (event.arguments.empty() || !event.arguments.back().is_string()) return {};
  std::string offset(event.arguments.back().as_string());
  event.arguments.pop_back();
  return offset;
}

std::string event_packet(std::string_view name, const json::array& args) {
  json::array all;
  all.emplace_back(name);
  for (const auto& a : args) all.push_back(a);
  return "42" + write_json(all);
}

// In a binary event the first argument can be a {"_placeholder":true} object standing for a binary
// frame that is not part of this text, so it reads as null.
json::value first_argument(const Packet& event) {
  if (event.arguments.empty()) return nullptr;
  const auto& first = event.arguments.front();
  if (event.attachments > 0 && first.is_object()) {
    if (const auto* ph = first.as_object().if_contains("_placeholder");
        ph && ph->is_bool() && ph->get_bool()) {
      return nullptr;
    }
  }
  return first;
}

// The base is 1000 * 2^attempt, with the exponent capped at 30 so pow stays finite. The deviation
// is up to half the base; it is subtracted when the first decimal digit of random is even and
// added when it is odd, then the result is capped at 5000. Attempt 0 with random 0.25 gives base
// 1000, deviation 125, digit 2 (even), 875 ms. Attempt 1 with random 0.5 gives 2000 + 500 = 2500
// ms. Attempt 3 with random 0 gives 8000, capped to 5000.
std::chrono::milliseconds backoff_delay(int attempt, double random) {
  double ms = 1000.0 * std::pow(2.0, std::min(attempt, 30));
  double deviation = std::floor(random * 0.5 * ms);
  ms = (static_cast<int>(std::floor(random * 10)) & 1) == 0 ? ms - deviation : ms + deviation;
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(ms, 5000.0)));
}

}  // namespace nembrel::socket_manager::protocol
