// The head of a browser-mode request: Beast's parser on the raw bytes with the limits the
// server sets, then the guard's checks on what it produced, in the order the server runs them.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/hosts/web_guard.h"

namespace {

namespace http = boost::beast::http;
constexpr uint16_t kPort = 43117;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nembrel::host;
  http::request_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  parser.header_limit(16 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  // Fed in two parts, as bytes arrive from a socket, so partial heads are parsed too.
  const size_t half = size / 2;
  used = parser.put(boost::asio::buffer(data, half), ec);
  if (!ec || ec == http::error::need_more) {
    ec = {};
    parser.put(boost::asio::buffer(data + used, size - used), ec);
  }
  if (!parser.is_header_done()) return 0;
  const auto& req = parser.get();

  const std::string host(req[http::field::host]);
  std::optional<std::string_view> origin;
  if (req.find(http::field::origin) != req.end()) origin = req[http::field::origin];
  (void)web::host_allowed(host, kPort);
  (void)web::origin_allowed(origin, kPort);

  const std::string_view target = req.target();
  const size_t mark = target.find('?');
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  for (std::string_view name : {"token", "dialog", "path"}) {
    if (auto value = web::query_value(query, name)) (void)web::same_secret(*value, "secret");
  }
  if (auto cookie = web::cookie_value(req[http::field::cookie], "nembrel_token")) {
    (void)web::same_secret(*cookie, std::string(64, 'a'));
  }
  (void)web::same_secret(req["X-Nembrel-Token"], std::string(64, 'a'));
  if (auto decoded = web::url_decode(target); decoded && decoded->size() > target.size()) {
    __builtin_trap();  // decoding never lengthens a text
  }
  return 0;
}
