// Browser mode's routes and what admits a request to each, decided from the request's head
// alone. Pure: no socket, no clock of its own, no state but what the caller passes in. The server
// routes and admits through it, and the request fuzzer drives the same function, so what is
// fuzzed is exactly what the server lets in.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "nembrel_lib/hosts/web_guard.h"

namespace nembrel::host::web {

// The largest request head read; a longer one is answered 431 and never parsed further.
inline constexpr size_t kHeaderLimit = 16 * 1024;

// The request methods the table tells apart; any other is `Other`.
enum class Method : uint8_t { Get = 1, Head = 2, Post = 4, Other = 8 };
inline constexpr uint8_t kAnyMethod = 0xFF;

// The request's method as the table knows it; every method no route takes is Other.
Method method_of(boost::beast::http::verb verb);

// What a route does once its request is admitted and its body read.
enum class Handler {
  Call,             // POST /ipc/<command>: the command worker runs it
  BuyTicket,        // POST /events/ticket: a single-use ticket for the event stream
  Events,           // GET /events?ticket=…: the connection becomes the event stream
  ListFolder,       // GET /host/fs: the page's file chooser lists a folder
  Thumbnail,        // GET /host/thumb: … and shows an image
  AnswerDialog,     // POST /host/dialog/<id>: … and answers its dialog
  Asset,            // GET or HEAD of one of the interface's files (404 when there is none)
  MethodNotAllowed  // anything else: 405
};

// What a request must show to be let in.
enum class Credential {
  None,    // the interface's own files hold no secret: the page loads before it has its token
  Token,   // the launch token in the X-Nembrel-Token header
  Ticket,  // a ticket bought with the token, in the query (an EventSource cannot send headers)
};

// Which of the limits bounds the body.
enum class BodySize { None, Small, Call };

struct Route {
  uint8_t methods;  // a set of Method bits
  std::string_view path;
  bool prefix;  // `path` starts the request's path instead of being all of it
  Credential credential;
  BodySize body;
  Handler handler;
};

// In order: the first route whose methods and path match takes the request. The last two take
// every request the ones above do not.
inline constexpr Route kRoutes[] = {
    {uint8_t(Method::Post), "/ipc/", true, Credential::Token, BodySize::Call, Handler::Call},
    {uint8_t(Method::Post), "/events/ticket", false, Credential::Token, BodySize::Small,
     Handler::BuyTicket},
    {uint8_t(Method::Get), "/events", false, Credential::Ticket, BodySize::None, Handler::Events},
    {uint8_t(Method::Get), "/host/fs", false, Credential::Token, BodySize::Small,
     Handler::ListFolder},
    {uint8_t(Method::Get), "/host/thumb", false, Credential::Token, BodySize::Small,
     Handler::Thumbnail},
    {uint8_t(Method::Post), "/host/dialog/", true, Credential::Token, BodySize::Small,
     Handler::AnswerDialog},
    {uint8_t(Method::Get) | uint8_t(Method::Head), "", true, Credential::None, BodySize::None,
     Handler::Asset},
    {kAnyMethod, "", true, Credential::None, BodySize::None, Handler::MethodNotAllowed},
};

// A request target split at its first '?'.
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

// The route that takes `method` on `path` (never null: the last route takes everything), and the
// part of the path after a prefix route's prefix (the command name, the dialog id).
struct Match {
  const Route* route;
  std::string_view rest;
};
Match match_route(Method method, std::string_view path, std::span<const Route> routes = kRoutes);

// What the server read of a request's head.
struct RequestHead {
  Method method = Method::Other;
  std::string_view target;
  std::string_view host;
  std::optional<std::string_view> origin;
  std::string_view token;  // the X-Nembrel-Token header, empty when absent
  std::optional<uint64_t> content_length;
  bool chunked = false;
};

// The server's side of admission: its launch token, its limits and tickets, and a slot for a
// connection that showed its credential (false when every slot is taken).
struct Gate {
  uint16_t port;
  std::string_view token;
  const Limits& limits;
  TicketBook& tickets;
  TicketBook::Clock::time_point now;
  std::function<bool()> take_slot;
};

// Either a refusal (status and text, sent at once, the body left unread) or the admitted
// route and the most body it may send. `match` and `target` are filled in either case.
struct Admission {
  unsigned status = 0;  // 0 when admitted
  std::string_view refusal;
  Match match{};
  Target target{};
  size_t body_limit = 0;
  bool admitted() const { return status == 0; }
};

// Checks in this order: Host and Origin name the listening address (403), the route's credential
// (401), a slot for a connection that showed one (503), the declared body against the route's
// limit (413). A ticket is spent when it admits its request.
Admission admit(const RequestHead& head, Gate& gate);

}  // namespace nembrel::host::web
