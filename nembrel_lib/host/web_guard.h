// The request checks of browser mode, kept free of any networking so they can be tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nembrel::host::web {

inline constexpr std::string_view kCookieName = "nembrel_token";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'self'";

// A fresh token of 32 random bytes in hex.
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
