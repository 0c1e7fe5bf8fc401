// A browser-mode request head: Beast's parser on the raw bytes with the limits the server sets,
// then the server's own admission (the routes table) on what it produced, with the guard's
// parsers it relies on.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/hosts/web_guard.h"
#include "nembrel_lib/hosts/web_routes.h"

namespace {

namespace http = boost::beast::http;
namespace web = nembrel::host::web;
constexpr uint16_t kPort = 43117;
const std::string kToken(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(web::kHeaderLimit);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::beast::error_code ec;
  // Fed in two parts, as bytes arrive from a socket, so partial heads are parsed too.
  const size_t half = size / 2;
  const size_t used = parser.put(boost::asio::buffer(data, half), ec);
  if (!ec || ec == http::error::need_more) {
    ec = {};
    parser.put(boost::asio::buffer(data + used, size - used), ec);
  }
  if (!parser.is_header_done()) return 0;
  const auto& req = parser.get();

  std::optional<std::string_view> origin;
  if (req.find(http::field::origin) != req.end()) origin = req[http::field::origin];
  std::optional<uint64_t> length;
  if (auto declared = parser.content_length()) length = *declared;
  const web::RequestHead head{.method = web::method_of(req.method()),
                              .target = req.target(),
                              .host = req[http::field::host],
                              .origin = origin,
                              .token = req[web::kTokenHeader],
                              .content_length = length,
                              .chunked = parser.chunked()};
  const web::Limits limits;
  web::TicketBook tickets;
  const auto now = web::TicketBook::Clock::now();
  // No ticket has been issued, so none the input names may open the stream. Whether a slot is
  // free follows the input's length, so both answers are met.
  bool slot_taken = false;
  web::Gate gate{kPort, kToken, limits, tickets, now, [&] { return slot_taken = (size % 3) != 0; }};
  const auto admission = web::admit(head, gate);

  if (admission.admitted()) {
    const auto& route = *admission.match.route;
    // Nothing but the interface's files is let in without the token.
    if (route.credential == web::Credential::Token && !web::same_secret(head.token, kToken)) {
      __builtin_trap();
    }
    if (route.credential == web::Credential::Ticket) __builtin_trap();  // no ticket was issued
    if (route.credential != web::Credential::None && !slot_taken) __builtin_trap();
    if (admission.body_limit > limits.call_body) __builtin_trap();
    if (head.content_length && *head.content_length > admission.body_limit) __builtin_trap();
    if (route.body == web::BodySize::None && admission.body_limit != 0) __builtin_trap();
  } else if (admission.status != 401 && admission.status != 403 && admission.status != 413 &&
             admission.status != 503) {
    __builtin_trap();
  }
  for (std::string_view name : {"dialog", "path"}) {
    (void)web::query_value(admission.target.query, name);
  }
  if (auto decoded = web::url_decode(head.target);
      decoded && decoded->size() > head.target.size()) {
    __builtin_trap();  // decoding never lengthens a text
  }
  return 0;
}
