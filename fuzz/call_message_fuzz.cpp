// One stdio line as the stdio host reads it, and the answer it would write back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nembrel_lib/hosts/call_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nembrel;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = host::parse_call_message(line);
  if (message.request) {
    // A request that passed always carries an object of arguments.
    if (!message.request->args.is_object()) __builtin_trap();
    (void)write_json(host::call_answer(message.id, json::value(message.request->command)));
  } else {
    (void)write_json(host::call_answer(message.id, message.request.error()));
  }
  // The body form of the same text, as the window and browser mode read it.
  (void)host::parse_call_args(line);
  return 0;
}
