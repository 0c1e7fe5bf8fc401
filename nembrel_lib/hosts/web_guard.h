// The request checks of browser mode, kept free of any networking so they can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nembrel::host::web {

// The session cookie's name. Browsers keep cookies per host, not per port, so every instance
// on 127.0.0.1 gets a name of its own; otherwise a second one would sign the first one's page out.
std::string cookie_name(uint16_t port);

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

// Decodes %XX escapes and '+' in a query value; nullopt when malformed.
std::optional<std::string> url_decode(std::string_view text);

}  // namespace nembrel::host::web
