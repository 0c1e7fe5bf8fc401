// The one UTF-8 decoder of the back end. Well-formed means what the Unicode standard says: no
// overlong forms, no surrogates, nothing above U+10FFFF, no stray continuation byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nembrel {

struct Utf8Sequence {
  enum class Status { Valid, Invalid, Truncated };
  Status status;
  char32_t code_point;  // U+FFFD unless valid
  size_t length;        // bytes of a valid sequence; 1 otherwise
};

// Decodes the sequence starting at bytes[i] (i < bytes.size()). Truncated: the bytes end in the
// middle of what is so far a well-formed sequence, so more bytes could complete it.
Utf8Sequence decode_utf8(std::string_view bytes, size_t i);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD, so any byte string becomes a JSON string.
std::string to_valid_utf8(std::string_view bytes);

// The same check over chunks split anywhere (a child's output as it arrives).
class Utf8Check {
 public:
  void feed(std::string_view bytes);
  // True when every byte fed so far forms complete, well-formed UTF-8.
  bool valid() const { return !error_ && pending_.empty(); }

 private:
  // Checks `bytes`, returning how many of them form complete sequences; the rest is an
  // unfinished sequence that later bytes may complete.
  size_t check(std::string_view bytes);
  bool error_ = false;
  std::string pending_;  // at most three bytes of an unfinished sequence
};

}  // namespace nembrel
