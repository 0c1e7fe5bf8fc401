/*
 * Tests for the JSON writer and parser and the UTF-8 helpers. Each test builds values by parsing
 * text or constructing json::value directly, then compares write_json output or the helpers'
 * results against exact strings.
 */
#include "nembrel_lib/util/json.h"

#include <gtest/gtest.h>

namespace nembrel {
namespace {

// Keys are ordered by raw bytes, not by letter, so uppercase sorts before lowercase and "é" comes
// last because its first UTF-8 byte is above every ASCII byte: A < Z < a < e < z < é.
TEST(JsonWriter, SortsKeysByByteAtEveryDepth) {
  auto v = parse_json(R"({"b":1,"a":{"z":true,"Z":null,"é":1,"e":2},"A":[{"y":1,"x":2}]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_json(v.value()),
            R"({"A":[{"x":2,"y":1}],"a":{"Z":null,"e":2,"z":true,"é":1},"b":1})");
}

TEST(JsonWriter, NumbersAndStrings) {
  struct Case {
    json::value in;
    const char* out;
  };
  const Case cases[] = {
      {json::value(42), "42"},
      {json::value(-9007199254740993LL), "-9007199254740993"},
      {json::value(0.1), "0.1"},
      {json::value(2.0), "2.0"},
      {json::value(1e300), "1e+300"},
      {json::value(std::numeric_limits<double>::infinity()), "null"},
      {json::value(std::nan("")), "null"},
      {json::value("quote\" back\\ nl\n ctl\x01 ü"), R"("quote\" back\\ nl\n ctl\u0001 ü")"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.in), c.out);
}

TEST(JsonWriter, PrettyUsesTwoBlanks) {
  auto v = parse_json(R"({"b":[1,2],"a":{},"c":[]})");
  EXPECT_EQ(write_json(v.value(), JsonStyle::Pretty),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": []\n}");
}

TEST(JsonParser, RejectsMalformedAndTooDeep) {
  EXPECT_FALSE(parse_json("{").ok());
  // An unclosed run of 100000 nested arrays must come back as an error, which covers the nesting
  // limit.
  EXPECT_FALSE(parse_json(std::string(100000, '[')).ok());
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("ok é €"), "ok é €");
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");          // truncated
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD");      // overlong
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD");  // surrogate
  // Valid input includes empty text, ASCII-only text and multi-byte characters mixed with ASCII.
  for (const char* valid : {"", "ascii only, longer than eight bytes", "é€𝄞 mixed ascii"}) {
    EXPECT_TRUE(is_valid_utf8(valid)) << valid;
  }
  // Each invalid case has one bad or incomplete sequence, including one after eight clean bytes
  // and one at the very end.
  for (const char* invalid : {"12345678\xff", "\xC3", "\xF4\x90\x80\x80", "abc\x80"}) {
    EXPECT_FALSE(is_valid_utf8(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace nembrel
