/*
 * Tests how a request head is admitted against the route table. The checks cover host and origin,
 * the credential each route wants, body size limits, one-use event tickets and the count of open
 * slots. Each test builds a Walk, which makes a fresh Gate for every call of admit. The Gate gets
 * the fixed port and token, the shared limits and tickets, and a slot callback. The test can close
 * that slot between calls and read how many slots were taken.
 */
#include "nembrel_lib/hosts/web_routes.h"

#include <gtest/gtest.h>

#include <string>

namespace nembrel::host::web {
namespace {

constexpr uint16_t kPort = 4100;
// A 64-character token made of one repeated letter, so its value plays no part in any expectation.
const std::string kToken(64, 'a');
// Carries the token in the query string instead of the token field; the table expects 401 for it.
const std::string kTokenInQuery = "/ipc/db_health?token=" + kToken;

// Used only to label failure messages; Method::Other is printed as "DELETE", one method that falls
// under it.
const char* name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Other:
      return "DELETE";
  }
  return "?";
}

// State that outlives single calls: limits a test may tighten, the ticket book it issues from, and
// a slot switch with a count of slots taken.
struct Walk {
  Limits limits;
  TicketBook tickets;
  bool slot_free = true;
  int slots_taken = 0;

  Admission admit_head(const RequestHead& head) {
    // The lambda captures this, so flipping slot_free between calls changes the next admission. It
    // only counts a slot when it grants one.
    Gate gate{kPort, kToken, limits, tickets, TicketBook::Clock::now(), [this] {
                if (!slot_free) return false;
                ++slots_taken;
                return true;
              }};
    return admit(head, gate);
  }
};

// Sets host to the loopback address on kPort so the host check passes. The default empty token
// means no credential was shown.
RequestHead head(Method method, std::string_view target, std::string_view token = {}) {
  RequestHead out;
  out.method = method;
  out.target = target;
  out.host = "127.0.0.1:4100";
  out.token = token;
  return out;
}

// Every route of the table with and without its credential, and the requests no route names.
// The statuses are the ones the page and the browser tests rely on.
TEST(WebRoutes, EveryRouteAdmitsOnlyWithItsCredential) {
  struct Case {
    Method method;
    std::string_view target;
    bool with_token;
    unsigned status;  // 0: admitted
    Handler handler;
  };
  const Case cases[] = {
      {Method::Post, "/ipc/db_health", true, 0, Handler::Call},
      {Method::Post, "/ipc/db_health", false, 401, Handler::Call},
      {Method::Post, kTokenInQuery, false, 401, Handler::Call},
      {Method::Post, "/events/ticket", true, 0, Handler::BuyTicket},
      {Method::Post, "/events/ticket", false, 401, Handler::BuyTicket},
      {Method::Get, "/events?ticket=x", true, 401, Handler::Events},  // the token is no ticket
      {Method::Get, "/host/fs?dialog=x&path=/", true, 0, Handler::ListFolder},
      {Method::Get, "/host/fs?dialog=x&path=/", false, 401, Handler::ListFolder},
      {Method::Get, "/host/thumb?dialog=x", true, 0, Handler::Thumbnail},
      {Method::Get, "/host/thumb?dialog=x", false, 401, Handler::Thumbnail},
      {Method::Post, "/host/dialog/x", true, 0, Handler::AnswerDialog},
      {Method::Post, "/host/dialog/x", false, 401, Handler::AnswerDialog},
      // The interface's files and unknown paths: no token needed, the asset handler says 404.
      {Method::Get, "/", false, 0, Handler::Asset},
      {Method::Head, "/index.html", false, 0, Handler::Asset},
      {Method::Get, "/no/such/file.js", false, 0, Handler::Asset},
      // A token route asked with another method is no route of its own.
      {Method::Get, "/ipc/db_health", false, 0, Handler::Asset},
      {Method::Head, "/events", false, 0, Handler::Asset},
      {Method::Post, "/index.html", true, 0, Handler::MethodNotAllowed},
      {Method::Post, "/events", true, 0, Handler::MethodNotAllowed},
      {Method::Other, "/ipc/db_health", true, 0, Handler::MethodNotAllowed},
      {Method::Post, "/ipcx", true, 0, Handler::MethodNotAllowed},
  };
  for (const auto& c : cases) {
    // A fresh Walk per case, so slots_taken starts at 0 and no ticket or slot carries over between
    // cases.
    Walk walk;
    const auto admission = walk.admit_head(head(c.method, c.target, c.with_token ? kToken : ""));
    EXPECT_EQ(admission.status, c.status) << name(c.method) << " " << c.target;
    EXPECT_EQ(admission.match.route->handler, c.handler) << name(c.method) << " " << c.target;
    // Only a request that showed a credential takes one of the counted slots.
    const bool credential = admission.match.route->credential != Credential::None;
    // For example, POST /ipc/db_health with the token gives status 0 on a credentialed route, so 1
    // slot. Without the token it gives 401, so 0 slots.
    EXPECT_EQ(walk.slots_taken, credential && c.status == 0 ? 1 : 0) << c.target;
  }
}

TEST(WebRoutes, PrefixRoutesHandOnTheRestOfThePath) {
  // rest is what follows the route's prefix: "/ipc/" leaves "code_run".
  EXPECT_EQ(match_route(Method::Post, "/ipc/code_run").rest, "code_run");
  EXPECT_EQ(match_route(Method::Post, "/host/dialog/1234").rest, "1234");
  const auto t = split_target("/host/fs?dialog=a&path=%2Ftmp");
  EXPECT_EQ(t.path, "/host/fs");
  // The value comes back percent-decoded, so %2F turns into "/".
  EXPECT_EQ(query_value(t.query, "path"), "/tmp");
}

TEST(WebRoutes, ForeignHostOrOriginIsRefusedBeforeAnythingElse) {
  Walk walk;
  auto foreign = head(Method::Post, "/ipc/db_health", kToken);
  // Same port but a foreign name, so the valid token does not help.
  foreign.host = "evil.example:4100";
  EXPECT_EQ(walk.admit_head(foreign).status, 403u);
  auto cross_site = head(Method::Get, "/index.html");
  cross_site.origin = "http://evil.example";
  EXPECT_EQ(walk.admit_head(cross_site).status, 403u);
  // Neither refusal reached the slot callback.
  EXPECT_EQ(walk.slots_taken, 0);
}

TEST(WebRoutes, BodiesAreBoundedByTheirRoute) {
  Walk walk;
  // dialog answers are held to small_body and /ipc calls to call_body, as the 100/101 and
  // 1000/1001 cases show.
  walk.limits.small_body = 100;
  walk.limits.call_body = 1000;
  struct Case {
    Method method;
    std::string_view target;
    std::optional<uint64_t> length;
    bool chunked;
    unsigned status;
  };
  const Case cases[] = {
      {Method::Post, "/ipc/x", 1000, false, 0},
      {Method::Post, "/ipc/x", 1001, false, 413},
      {Method::Post, "/ipc/x", std::nullopt, true, 0},  // bounded while it is read
      {Method::Post, "/host/dialog/x", 100, false, 0},
      {Method::Post, "/host/dialog/x", 101, false, 413},
      {Method::Get, "/index.html", 0, false, 0},
      {Method::Get, "/index.html", 1, false, 413},
      {Method::Get, "/index.html", std::nullopt, true, 413},
      {Method::Other, "/index.html", 1, false, 413},
  };
  for (const auto& c : cases) {
    auto h = head(c.method, c.target, kToken);
    h.content_length = c.length;
    h.chunked = c.chunked;
    const auto admission = walk.admit_head(h);
    EXPECT_EQ(admission.status, c.status) << c.target << " " << c.length.value_or(0);
    if (admission.admitted()) {
      // For example, /ipc/x declaring 1000 bytes needs a body_limit of at least 1000.
      EXPECT_GE(admission.body_limit, c.length.value_or(0));
    }
  }
}

TEST(WebRoutes, ATicketOpensTheStreamOnceAndAFullHouseAnswers503) {
  Walk walk;
  const std::string ticket = walk.tickets.issue(TicketBook::Clock::now());
  const std::string target = "/events?ticket=" + ticket;
  // With no slot free, a valid ticket and a valid token both get 503.
  walk.slot_free = false;
  EXPECT_EQ(walk.admit_head(head(Method::Get, target)).status, 503u);
  EXPECT_EQ(walk.admit_head(head(Method::Post, "/ipc/x", kToken)).status, 503u);
  // Without its credential a request never reaches the count of slots.
  EXPECT_EQ(walk.admit_head(head(Method::Post, "/ipc/x")).status, 401u);

  walk.slot_free = true;
  const std::string second = walk.tickets.issue(TicketBook::Clock::now());
  const std::string opening = "/events?ticket=" + second;
  EXPECT_EQ(walk.admit_head(head(Method::Get, opening)).status, 0u);
  // Reusing a ticket that already opened the stream gets 401.
  EXPECT_EQ(walk.admit_head(head(Method::Get, opening)).status, 401u);
}

}  // namespace
}  // namespace nembrel::host::web
