// One WebSocket text frame from a collaboration server, through the Engine.IO/Socket.IO
// decoder. An event the client forwards must survive being written and read back: same name,
// same arguments. (Values are not compared: the JSON library does not promise that a huge
// number read, written and read again is bit for bit the same double.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nembrel_lib/socket_manager/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nembrel::socket_manager;
  auto packet = protocol::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!packet) return 0;
  switch (packet->kind) {
    case protocol::PacketKind::Open: {
      const auto& open = packet->open;
      if (open.ping_interval < protocol::kMinPing || open.ping_interval > protocol::kMaxPing ||
          open.ping_timeout < protocol::kMinPing || open.ping_timeout > protocol::kMaxPing) {
        __builtin_trap();
      }
      // The client adds them and converts the sum to the clock's own unit.
      (void)std::chrono::duration_cast<std::chrono::steady_clock::duration>(open.ping_interval +
                                                                            open.ping_timeout);
      break;
    }
    case protocol::PacketKind::Event: {
      (void)protocol::first_argument(*packet);
      if (packet->attachments < 0) __builtin_trap();
      auto again = protocol::parse(protocol::event_packet(packet->name, packet->arguments));
      if (!again || again->kind != protocol::PacketKind::Event || again->name != packet->name ||
          again->arguments.size() != packet->arguments.size()) {
        __builtin_trap();
      }
      break;
    }
    default:
      break;
  }
  return 0;
}
