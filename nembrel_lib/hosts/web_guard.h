// The request checks of browser mode, kept free of any networking so they can be tested alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace nembrel::host::web {

// The header that carries the launch token on every call. Browsers send cookies to every port of
// a host, so any other local service the user visits would receive a cookie credential; the page
// instead keeps the token in its per-origin session storage and sends it itself.
inline constexpr std::string_view kTokenHeader = "X-Nembrel-Token";

// A fresh token of 32 random bytes in hex (throws when the system random source fails).
std::string new_token();

// True when `host` (the Host header) names the listening address: 127.0.0.1 or localhost
// with the listening port.
bool host_allowed(std::string_view host, uint16_t port);
// True when there is no Origin header, or it is http://127.0.0.1:PORT or http://localhost:PORT.
bool origin_allowed(std::optional<std::string_view> origin, uint16_t port);

// The value of `name` in a query string ("a=1&token=x") or a Cookie header ("a=1; b=2").
std::optional<std::string> query_value(std::string_view query, std::string_view name);
std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name);

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// Short-lived, single-use tickets for the one request that cannot carry the header: the page's
// EventSource. A ticket is bought with the header and spent by opening the stream.
class TicketBook {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{30};
  // Unspent tickets kept at most; a page needs one at a time.
  static constexpr size_t kMaxOutstanding = 16;

  std::string issue(Clock::time_point now);
  // True once per issued ticket, within its lifetime.
  bool redeem(std::string_view ticket, Clock::time_point now);

 private:
  std::deque<std::pair<std::string, Clock::time_point>> tickets_;  // oldest first
};

// What one connection may cost. The defaults suit a browser on the same machine; tests shorten
// the deadlines through NEMBREL_SERVE_LIMITS ("header_ms=200,idle_ms=200,connections=2").
//
// A connection is a guest until one of its requests shows the token (or spends a ticket).
// Anyone on the machine can open guests, so they never count against `connections`: they have
// a pool of their own, `guests` at most, where a new one pushes out the oldest, and each of
// their waits ends after `guest` at the latest. Idle sockets can then delay the page's calls
// by moments, never hold them off.
struct Limits {
  std::chrono::milliseconds header{10'000};  // from the first byte to the end of the head
  std::chrono::milliseconds body{300'000};   // the whole body, a dataset included
  std::chrono::milliseconds idle{60'000};    // a kept-alive connection waiting for its next request
  std::chrono::milliseconds guest{1'500};    // any wait of a connection that is still a guest
  size_t connections = 64;                   // connections that showed the token, streams included
  size_t guests = 16;                        // connections that have not (yet)
  size_t call_body = 512ull * 1024 * 1024;   // POST /ipc: datasets arrive whole in one call
  size_t small_body = 64 * 1024;             // every other authenticated request
};

// `defaults` with the settings named in `text` replaced; unknown or malformed ones are ignored.
Limits parse_limits(std::string_view text, Limits defaults = {});

// Decodes %XX escapes and '+' in a query value; nullopt when malformed.
std::optional<std::string> url_decode(std::string_view text);

}  // namespace nembrel::host::web
