// Engine.IO v4 and Socket.IO v5 packet texts, as they travel in WebSocket text frames. Pure
// functions, so the wire format is tested without a network.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::socket_manager::protocol {

// The ping bounds we accept from a server. Its values size our timers: a huge one would overflow
// the clock arithmetic and a tiny one would have us declare every session dead at once.
inline constexpr std::chrono::milliseconds kMinPing = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kMaxPing = std::chrono::minutes(5);

// The Engine.IO open packet ("0{...}") fields we use, clamped to [kMinPing, kMaxPing].
struct OpenPacket {
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
};

enum class PacketKind {
  Open,          // Engine.IO 0
  Close,         // Engine.IO 1
  Ping,          // Engine.IO 2
  Pong,          // Engine.IO 3
  Noop,          // Engine.IO 6 (and 5, upgrade, meaningless here)
  Connect,       // Socket.IO 0 on the default namespace
  ConnectError,  // Socket.IO 4; `message` holds its text
  Disconnect,    // Socket.IO 1: the server ended the session
  Event,         // Socket.IO 2 or 5; `name`, `arguments`, `attachments`
  Other,         // anything valid we ignore (ACKs, other namespaces)
};

struct Packet {
  PacketKind kind = PacketKind::Other;
  OpenPacket open;
  std::string message;
  std::string pid;  // Connect: the session id a server that keeps sessions hands out
  std::string name;
  json::array arguments;  // the event's data arguments (its name removed)
  int attachments = 0;    // binary frames that follow a BINARY_EVENT
};

// Decodes one text frame. Fails on anything that is not a well-formed packet.
Result<Packet> parse(std::string_view frame);

// "40" followed by the authentication object.
std::string connect_packet(const json::object& auth);
// The CONNECT of a client that resumes a session: the authentication object with the session
// id and the offset of the last event received added, as the server asks to recover it.
std::string resume_packet(const json::object& auth, std::string_view pid, std::string_view offset);

// A server that keeps sessions appends each event's offset as a last text argument; takes it
// off the event and returns it (empty when there is none).
std::string take_offset(Packet& event);
// "42" followed by the JSON array [name, args...].
std::string event_packet(std::string_view name, const json::array& args);
inline constexpr std::string_view kPong = "3";
inline constexpr std::string_view kDisconnect = "41";

// The first data argument, or null when there is none or it is a binary placeholder.
json::value first_argument(const Packet& event);

// The reference client's reconnection delay for attempt `attempt` (0-based): 1 s doubling to
// 5 s, randomised by ±50 % with `random` in [0, 1).
std::chrono::milliseconds backoff_delay(int attempt, double random);

// The reconnection delays of one subscription. Only a session that lived kStableSession earns
// a fresh start: a server that accepts and then drops us at once would otherwise be hit every
// second for ever.
class Backoff {
 public:
  static constexpr std::chrono::seconds kStableSession{30};

  // The delay before the next attempt; each call makes the following one longer.
  std::chrono::milliseconds next(double random) {
    auto delay = backoff_delay(attempt_, random);
    if (attempt_ < kMaxAttempt) ++attempt_;
    return delay;
  }
  // A joined session ended after `lived`.
  void session_ended(std::chrono::steady_clock::duration lived) {
    if (lived >= kStableSession) attempt_ = 0;
  }

 private:
  static constexpr int kMaxAttempt = 30;  // far past the 5 s cap, so the count never overflows
  int attempt_ = 0;
};

}  // namespace nembrel::socket_manager::protocol
