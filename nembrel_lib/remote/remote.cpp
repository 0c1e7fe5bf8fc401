/*
 * Implements the collaboration API's HTTP client on top of the lazily loaded libcurl function
 * table. send() builds one easy handle per call, attaches headers, limits and a body sink,
 * performs the request and returns status and body, failing only on transport problems or an
 * oversized answer. auth_request and remote_fetch sit above it: they turn a non-2xx status into an
 * ErrorKind through refusal_kind and a message through refusal_text, and decode 2xx bodies as
 * JSON. The deleters carry the library pointer, so handles and header lists are freed through the
 * same table that created them.
 */
#include "nembrel_lib/remote/remote.h"

#include <memory>

#include "nembrel_lib/remote/curl_library.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::remote {
namespace {

// Holds the table because libcurl is reached only through loaded function pointers, so cleanup has
// to go through the table that made the handle.
struct CurlDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct HeaderListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Collects the answer across write callbacks; too_large records that the size cap, not the
// network, ended the transfer, so send() can report that case on its own.
struct Sink {
  std::string body;
  bool too_large = false;
};

// The chunk length is size * count. Checking before appending keeps the buffered body at most
// kMaxResponseBytes: with 10 bytes of room left, a 16-byte chunk is refused whole and none of it
// is kept.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxResponseBytes) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

// slist_append returns the list head, or null on allocation failure with the old list untouched,
// so on failure the unique_ptr still owns the old list. On success, release then reset adopts the
// returned head without freeing anything, because the old nodes are part of the returned list.
bool add_header(HeaderList& list, const std::string& line) {
  curl_slist* next = list.get_deleter().curl->slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

// Prefers the error-buffer text libcurl wrote during the perform, which is more specific; an empty
// buffer falls back to the generic text for the code.
std::string transport_error(const CurlLibrary& curl, CURLcode code, const char* detail) {
  if (detail && *detail) return detail;
  return curl.easy_strerror(code);
}

// The refusal text of a non-2xx answer: its JSON `error` string, else `fallback`.
std::string refusal_text(const std::string& body, std::string_view fallback) {
  auto parsed = parse_json(body);
  if (parsed.ok() && parsed->is_object()) {
    if (const auto* error = parsed->as_object().if_contains("error"); error && error->is_string()) {
      return std::string(error->as_string());
    }
  }
  return std::string(fallback);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Used only for 2xx answers; a body that is not JSON becomes a Network error carrying the parser's
// message.
Result<json::value> decode_body(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed) return fail(ErrorKind::Network, messages::undecodable_response(parsed.message()));
  return std::move(parsed).value();
}

// What a refusal by the server means to its caller: a sign-in or a right the user lacks, a
// record the server does not have, a request it will not take as sent. Anything else (a server
// failing, overloaded or timing out) may pass on a later try, like a broken connection.
ErrorKind refusal_kind(long status) {
  // 401 or 403 give Credentials, 404 gives NotFound, 400 or 422 give InvalidInput, while 408 and
  // 429 fall through with 500 and 503 to Network.
  if (status == 401 || status == 403) return ErrorKind::Credentials;
  if (status == 404) return ErrorKind::NotFound;
  if (status >= 400 && status < 500 && status != 408 && status != 429) {
    return ErrorKind::InvalidInput;
  }
  return ErrorKind::Network;
}

}  // namespace

std::string request_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

// Encodes byte by byte, high nibble then low, in upper-case hex: a space (0x20) becomes %20 and
// "/" (0x2F) becomes %2F, and each byte of a multi-byte UTF-8 character gets its own %XX. The
// reserve matches the output length only when nothing needs encoding.
std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// Only letters, digits and the listed symbols pass, so a space, CR or LF can never reach
// CURLOPT_CUSTOMREQUEST and change the request line.
bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Every call owns its handle, header list, error buffer and sink. All of them must outlive
// easy_perform, because libcurl keeps pointers to the error buffer, the header list, the sink and
// the POST body rather than copies.
Result<HttpResponse> send(const HttpRequest& request) {
  const CurlLibrary& lib = *NEMBREL_TRY(curl_library());
  CurlHandle curl(lib.easy_init(), CurlDeleter{&lib});
  if (!curl) return fail(ErrorKind::Network, lib.easy_strerror(CURLE_FAILED_INIT));
  CURL* h = curl.get();
  // CURLOPT_ERRORBUFFER needs at least CURL_ERROR_SIZE bytes; zeroing it lets transport_error tell
  // whether libcurl wrote anything.
  char detail[CURL_ERROR_SIZE] = {0};
  Sink sink;

  HeaderList headers(nullptr, HeaderListDeleter{&lib});
  bool headers_ok = add_header(headers, "Content-Type: application/json") &&
                    add_header(headers, "Expect:");  // no 100-continue round trip on big bodies
  // The && chain stops at the first failed append, and a single out-of-memory error is returned
  // before any option is set.
  if (request.bearer)
    headers_ok = headers_ok && add_header(headers, "Authorization: Bearer " + *request.bearer);
  if (!headers_ok) return fail(ErrorKind::Network, lib.easy_strerror(CURLE_OUT_OF_MEMORY));

  lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only http and https, whatever the URL says; a libcurl too old to enforce that is refused.
  if (CURLcode rc = lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"); rc != CURLE_OK) {
    return fail(ErrorKind::Network, lib.easy_strerror(rc));
  }
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run on worker threads
  // Seconds become milliseconds, so 10 s gives 10000 and 60 s gives 60000; the overall limit
  // covers the whole transfer, connecting included.
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kOverallTimeout.count() * 1000));
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An empty string makes libcurl offer every encoding it was built with and decode the answer, so
  // the write callback, and with it the size cap, sees decoded bytes.
  lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (request.body) {
    // The length is set explicitly so the body is sent by size rather than up to a NUL byte; its
    // data must stay valid until perform returns.
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  // HEAD needs NOBODY so libcurl does not wait for a body. Giving a body makes libcurl POST, so
  // every other method, and GET with a body, is named through CUSTOMREQUEST; that replaces only
  // the method text, so a DELETE without a body runs as a GET renamed.
  if (request.method == "HEAD") {
    lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = lib.easy_perform(h);
  // Checked before the CURLcode because a refused chunk also makes perform fail with a write
  // error; this order reports the size limit instead of a generic transport message.
  if (sink.too_large) return fail(ErrorKind::Network, messages::kResponseTooLarge);
  if (code != CURLE_OK) return fail(ErrorKind::Network, transport_error(lib, code, detail));
  HttpResponse response;
  // A non-2xx status is not an error here; callers map it.
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

// Sends no bearer. A 2xx answer that is not an object, or lacks a string token, gives an empty
// string rather than an error, while a body that is not JSON fails through decode_body.
Result<std::string> auth_request(std::string_view base, std::string_view path,
                                 const json::value& body, std::string_view fallback) {
  auto response = NEMBREL_TRY(send({.url = request_url(base, path),
                                    .method = "POST",
                                    .body = write_json(body),
                                    .bearer = std::nullopt}));
  if (!is_success(response.status)) {
    return fail(refusal_kind(response.status), refusal_text(response.body, fallback));
  }
  auto value = NEMBREL_TRY(decode_body(response.body));
  if (value.is_object()) {
    if (const auto* token = value.as_object().if_contains("token"); token && token->is_string()) {
      return std::string(token->as_string());
    }
  }
  return std::string();
}

Result<std::string> remote_login(std::string_view base, std::string_view username,
                                 std::string_view password) {
  json::object body{{"username", username}, {"password", password}};
  return auth_request(base, "/auth/login", body, messages::kInvalidCredentials);
}

Result<std::string> remote_register(std::string_view base, std::string_view username,
                                    std::string_view password,
                                    const std::optional<std::string>& display_name) {
  // displayName is sent as an explicit null when absent, so the key is always present; a given
  // name overwrites it.
  json::object body{{"username", username}, {"password", password}, {"displayName", nullptr}};
  if (display_name) body["displayName"] = *display_name;
  return auth_request(base, "/auth/register", body, messages::kRegistrationFailed);
}

Result<json::value> remote_fetch(std::string_view base, std::string_view token,
                                 std::string_view path, std::string_view method,
                                 const std::optional<json::value>& body) {
  // Checked before the library is loaded or anything is sent, so an invalid method never reaches
  // libcurl.
  if (!valid_method(method)) return fail(ErrorKind::InvalidInput, messages::kInvalidMethod);
  HttpRequest request{.url = request_url(base, path),
                      .method = std::string(method),
                      .body = std::nullopt,
                      .bearer = std::string(token)};
  if (body) request.body = write_json(*body);
  auto response = NEMBREL_TRY(send(request));
  if (!is_success(response.status))
    return fail(refusal_kind(response.status),
                refusal_text(response.body, messages::kNetworkError));
  return decode_body(response.body);
}

}  // namespace nembrel::remote
