#include "nembrel_lib/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace nembrel {
namespace {

constexpr Utf8Sequence kInvalid{Utf8Sequence::Status::Invalid, 0xFFFD, 1};
constexpr Utf8Sequence kTruncated{Utf8Sequence::Status::Truncated, 0xFFFD, 1};

}  // namespace

Utf8Sequence decode_utf8(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {Utf8Sequence::Status::Valid, c, 1};
  size_t len = 0;
  // The range of the second byte excludes overlong forms, surrogates and code points above
  // U+10FFFF before the whole sequence is read, so a cut-off sequence is judged correctly too.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  char32_t cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return kTruncated;
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Utf8Sequence::Status::Valid, cp, len};
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII dominates stored text; step over it eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const auto seq = decode_utf8(s, i);
    if (seq.status != Utf8Sequence::Status::Valid) return false;
    i += seq.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto seq = decode_utf8(s, i);
    if (seq.status == Utf8Sequence::Status::Valid) {
      out.append(s.substr(i, seq.length));
      i += seq.length;
      continue;
    }
    out += "\xEF\xBF\xBD";
    ++i;
    // Skip the continuation bytes of the broken sequence so it yields one replacement.
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

size_t Utf8Check::check(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto seq = decode_utf8(bytes, i);
    if (seq.status == Utf8Sequence::Status::Truncated) return i;  // the next chunk decides
    if (seq.status == Utf8Sequence::Status::Invalid) {
      error_ = true;
      return bytes.size();
    }
    i += seq.length;
  }
  return i;
}

void Utf8Check::feed(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  if (!pending_.empty()) {
    // Complete the unfinished sequence with at most three more bytes, then go on in place.
    const size_t take = std::min<size_t>(bytes.size(), 3);
    std::string joined = pending_ + std::string(bytes.substr(0, take));
    const size_t done = check(joined);
    if (error_) return;
    if (done <= pending_.size()) {
      // Still unfinished (a tiny chunk): keep waiting.
      pending_ = joined.substr(done);
      if (pending_.size() > 3) error_ = true;
      return;
    }
    bytes.remove_prefix(done - pending_.size());
    pending_.clear();
  }
  const size_t done = check(bytes);
  if (!error_) pending_ = std::string(bytes.substr(done));
}

}  // namespace nembrel
