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
    EXPECT_EQ(host_allowed(c.host, 4100) && origin_allowed(c.origin, 4100), c.allowed)
        << c.host << " " << c.origin.value_or("-");
  }
}

TEST(WebGuard, QueryAndCookieValues) {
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

}  // namespace
}  // namespace nembrel::host::web
