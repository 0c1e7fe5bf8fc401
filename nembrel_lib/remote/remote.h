// The HTTP client of the collaboration API. Stateless: every call builds its URL from the base
// it is given, makes a fresh libcurl handle, sends one request and turns the outcome into a
// value or a user-facing message. Nothing is retried, cached or pooled.
//
// Every request has a connect time-out (10 s) and an overall time-out (60 s), so an
// unreachable or stalled server can never hold the command worker for ever, and an answer
// larger than kMaxResponseBytes is refused rather than buffered. Only http:// and https:// are
// accepted; HTTPS verifies the peer and its host name against the system trust store.
// Redirects are not followed, so the Bearer token is never replayed to another address.
//
// Messages never contain the token: transport errors carry libcurl's own text, which names
// the host or the failing step but not the request headers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::remote {

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kOverallTimeout{60};
inline constexpr size_t kMaxResponseBytes = 64u * 1024 * 1024;

// The base URL without any trailing "/" (all of them), followed by `path`.
// `id` as one path segment: every byte but letters, digits, '-', '_' and '~' percent-encoded,
// so an id can never add segments, step out of its place ("..") or start a query.
std::string path_segment(std::string_view id);

std::string request_url(std::string_view base, std::string_view path);

// True when `method` is a non-empty HTTP token (RFC 9110 tchar characters only).
bool valid_method(std::string_view method);

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::optional<std::string> body = {};    // sent as it is when present
  std::optional<std::string> bearer = {};  // "Authorization: Bearer <token>" when present
};

// Sends one request and reads the whole answer. Fails with libcurl's description of a
// transport failure (connection, resolution, TLS, time-out, bad URL or scheme) or with
// kResponseTooLarge.
Result<HttpResponse> send(const HttpRequest& request);

// POSTs `body` to base+path without authorisation and returns the answer's `token` member
// (the empty string when there is none). A refusal gives the answer's `error` string, or
// `fallback` when it has none.
Result<std::string> auth_request(std::string_view base, std::string_view path,
                                 const json::value& body, std::string_view fallback);

Result<std::string> remote_login(std::string_view base, std::string_view username,
                                 std::string_view password);

Result<std::string> remote_register(std::string_view base, std::string_view username,
                                    std::string_view password,
                                    const std::optional<std::string>& display_name);

// One authenticated workspace call: the parsed JSON answer, unchanged. A refusal gives the
// answer's `error` string or "Errore di rete"; an undecodable 2xx answer gives the decoding
// error text; a method that is not an HTTP token gives "metodo non valido" before sending.
Result<json::value> remote_fetch(std::string_view base, std::string_view token,
                                 std::string_view path, std::string_view method,
                                 const std::optional<json::value>& body = std::nullopt);

}  // namespace nembrel::remote
