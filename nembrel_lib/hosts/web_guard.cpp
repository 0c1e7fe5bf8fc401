/*
 * Implements the browser-mode request checks without any networking: random hex tokens, Host and
 * Origin matching against the loopback port, and a shared pair scanner behind query, cookie and
 * limit parsing. It also provides constant-time secret comparison and a bounded book of single-use
 * tickets. find_pair splits on a separator, trims spaces and tabs, and returns the first pair
 * whose name matches, optionally url-decoded. TicketBook keeps tickets oldest first, so both
 * expiry and eviction pop from the front.
 */
#include "nembrel_lib/hosts/web_guard.h"

#include <array>

#include "nembrel_lib/util/uuid.h"

namespace nembrel::host::web {

// Each byte becomes two lowercase hex digits, high nibble first, so a token is always 64
// characters long.
std::string new_token() {
  std::array<uint8_t, 32> bytes{};
  random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string p = ":" + std::to_string(port);
  // Only exact text passes: with port 8080, "localhost:8080" is accepted, but "localhost" and
  // "LOCALHOST:8080" are not.
  return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool origin_allowed(std::optional<std::string_view> origin, uint16_t port) {
  // A missing Origin passes, but a present empty one fails the comparison below.
  if (!origin) return true;
  const std::string p = ":" + std::to_string(port);
  return *origin == "http://127.0.0.1" + p || *origin == "http://localhost" + p;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> find_pair(std::string_view text, char separator, std::string_view name,
                                     bool decode) {
  while (!text.empty()) {
    auto end = text.find(separator);
    auto pair = trim(text.substr(0, end));
    // Once no separator remains, text becomes empty, so the loop ends after this last pair.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto eq = pair.find('=');
    // Pairs without '=' are skipped, and the first matching name wins: "a=1&a=2" gives "1".
    if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
    auto value = trim(pair.substr(eq + 1));
    // A malformed escape returns nullopt at once rather than trying later pairs of the same name.
    if (decode) return url_decode(value);
    return std::string(value);
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  return find_pair(query, '&', name, true);
}

std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name) {
  return find_pair(cookies, ';', name, false);
}

bool same_secret(std::string_view a, std::string_view b) {
  // Only a length mismatch returns early; equal-length texts always have every byte visited, with
  // differences OR-ed together.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string TicketBook::issue(Clock::time_point now) {
  while (tickets_.size() >= kMaxOutstanding) tickets_.pop_front();
  tickets_.emplace_back(new_token(), now + kLifetime);
  return tickets_.back().first;
}

bool TicketBook::redeem(std::string_view ticket, Clock::time_point now) {
  while (!tickets_.empty() && tickets_.front().second <= now) tickets_.pop_front();
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (same_secret(it->first, ticket)) {
      // Erasing on success makes each ticket single-use.
      tickets_.erase(it);
      return true;
    }
  }
  return false;
}

Limits parse_limits(std::string_view text, Limits defaults) {
  Limits out = defaults;
  auto number = [&](std::string_view name) -> std::optional<size_t> {
    auto value = find_pair(text, ',', name, false);
    // Empty values are rejected, and at most 12 digits keeps n below 10^12.
    if (!value || value->empty() || value->size() > 12) return std::nullopt;
    size_t n = 0;
    for (char c : *value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
  };
  if (auto v = number("header_ms")) out.header = std::chrono::milliseconds(*v);
  if (auto v = number("body_ms")) out.body = std::chrono::milliseconds(*v);
  if (auto v = number("idle_ms")) out.idle = std::chrono::milliseconds(*v);
  if (auto v = number("guest_ms")) out.guest = std::chrono::milliseconds(*v);
  // Zero is ignored for the two counts, while a zero deadline is accepted above.
  if (auto v = number("connections"); v && *v > 0) out.connections = *v;
  if (auto v = number("guests"); v && *v > 0) out.guests = *v;
  return out;
}

std::optional<std::string> url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Two characters must follow '%': "%4" and a trailing "%" give nullopt, while "%41" decodes
      // to 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two hex digits just consumed.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace nembrel::host::web
