/*
 * Tests timestamp formatting, the current-time string and UUID generation, matching exact text or
 * regular expressions.
 */
#include "nembrel_lib/util/time.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "nembrel_lib/util/uuid.h"

namespace nembrel {
namespace {

using namespace std::chrono;

TEST(Timestamp, FractionDigitsFollowTheSubSecondPart) {
  const Timestamp base = sys_days{2025y / March / 14} + 9h + 26min + 53s;
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  // The fraction is left out when zero and otherwise uses 3, 6 or 9 digits, the shortest that
  // holds the value exactly: 120ms gives ".120" and 1us needs six digits, ".000001".
  const Case cases[] = {
      {0ns, "2025-03-14T09:26:53+00:00"},
      {120ms, "2025-03-14T09:26:53.120+00:00"},
      {123456us, "2025-03-14T09:26:53.123456+00:00"},
      {123456789ns, "2025-03-14T09:26:53.123456789+00:00"},
      {1us, "2025-03-14T09:26:53.000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(base + c.extra), c.text);
}

TEST(Timestamp, NowIsUtcWithOffset) {
  EXPECT_TRUE(std::regex_match(
      now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

TEST(Uuid, CanonicalVersion4AndDistinct) {
  std::set<std::string> seen;
  // Each of 1000 identifiers must have version digit 4 and a variant digit of 8 to b. A set size
  // of 1000 proves none repeated.
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid();
    ASSERT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace nembrel
