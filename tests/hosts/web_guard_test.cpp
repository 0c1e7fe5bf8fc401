/*
 * Checks the web host's guards one function at a time. Host and Origin must name the listening
 * port, and query and cookie values are decoded strictly. Tokens are 64 characters, differ per
 * call and are compared in full. Tickets are spent once, with a lifetime and a cap on unspent
 * ones. A limits setting changes only the keys it names with valid values.
 */
#include "nembrel_lib/hosts/web_guard.h"

#include <gtest/gtest.h>

namespace nembrel::host::web {
namespace {

TEST(WebGuard, HostAndOriginMustNameTheListeningAddress) {
  struct Case {
    const char* host;
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:4100", std::nullopt, true},
      {"localhost:4100", "http://localhost:4100", true},
      {"127.0.0.1:4100", "http://127.0.0.1:4100", true},
      {"127.0.0.1", std::nullopt, false},
      {"127.0.0.1:4101", std::nullopt, false},
      {"evil.example:4100", std::nullopt, false},        // DNS rebinding
      {"127.0.0.1:4100", "http://evil.example", false},  // cross-site call
      {"127.0.0.1:4100", "null", false},
      {"127.0.0.1:4100", "https://127.0.0.1:4100", false},
  };
  for (const auto& c : cases) {
    // Both checks must pass. A missing Origin is accepted, but a host without its port, another
    // port, the https scheme or the literal origin `null` is refused.
    EXPECT_EQ(host_allowed(c.host, 4100) && origin_allowed(c.origin, 4100), c.allowed)
        << c.host << " " << c.origin.value_or("-");
  }
}

TEST(WebGuard, QueryAndCookieValues) {
  // Both %20 and + decode to a space. The key must match the whole name, and a bad or cut-off
  // escape gives no value at all.
  EXPECT_EQ(query_value("a=1&token=ab%20c+d", "token"), "ab c d");
  EXPECT_EQ(query_value("tokens=1", "token"), std::nullopt);
  EXPECT_EQ(query_value("token=%zz", "token"), std::nullopt);
  EXPECT_EQ(query_value("token=%4", "token"), std::nullopt);
  EXPECT_EQ(cookie_value("x=1; nembrel_token=abc ;y=2", "nembrel_token"), "abc");
  EXPECT_EQ(cookie_value("", "nembrel_token"), std::nullopt);
}

TEST(WebGuard, TokensAreLongAndCompareExactly) {
  const auto a = new_token(), b = new_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_secret(a, a));
  EXPECT_FALSE(same_secret(a, b));
  EXPECT_FALSE(same_secret(a, a.substr(0, 63)));
}

TEST(WebGuard, TicketsAreSpentOnceWithinTheirLifetime) {
  TicketBook book;
  const auto now = TicketBook::Clock::now();
  const auto a = book.issue(now), b = book.issue(now);
  EXPECT_NE(a, b);
  EXPECT_FALSE(book.redeem("", now));
  EXPECT_TRUE(book.redeem(a, now));
  EXPECT_FALSE(book.redeem(a, now));
  // A ticket is already dead at exactly its lifetime after issue.
  EXPECT_FALSE(book.redeem(b, now + TicketBook::kLifetime));
  // Unspent tickets do not pile up: the oldest gives way.
  const auto first = book.issue(now);
  // After kMaxOutstanding further issues, the first ticket has been pushed out while still within
  // its lifetime.
  for (size_t i = 0; i < TicketBook::kMaxOutstanding; ++i) book.issue(now);
  EXPECT_FALSE(book.redeem(first, now));
}

TEST(WebGuard, LimitsSettingShortensOnlyWhatItNames) {
  const Limits defaults;
  // Spaces after commas are allowed. Unknown keys, values that are not numbers and zero counts are
  // skipped, which leaves the defaults in place.
  const auto set = parse_limits(
      "header_ms=200, idle_ms=50,connections=3,body_ms=x,bogus=1,guests=4,guest_ms=70");
  EXPECT_EQ(set.header, std::chrono::milliseconds(200));
  EXPECT_EQ(set.idle, std::chrono::milliseconds(50));
  EXPECT_EQ(set.connections, 3u);
  EXPECT_EQ(set.guests, 4u);
  EXPECT_EQ(set.guest, std::chrono::milliseconds(70));
  EXPECT_EQ(set.body, defaults.body);
  EXPECT_EQ(set.call_body, defaults.call_body);
  EXPECT_EQ(parse_limits("connections=0").connections, defaults.connections);
  EXPECT_EQ(parse_limits("guests=0").guests, defaults.guests);
}

}  // namespace
}  // namespace nembrel::host::web
