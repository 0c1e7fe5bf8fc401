/*
 * Turns a nanosecond timestamp into UTC text with the shortest of three fraction widths, and
 * stamps the current system time the same way.
 */
#include "nembrel_lib/util/time.h"

#include <cstdio>
#include <ctime>

namespace nembrel {

std::string format_timestamp(Timestamp t) {
  using namespace std::chrono;
  // floor keeps the sub-second remainder non-negative before 1970: half a second before the epoch
  // floors to -1 s with 500000000 ns left.
  const auto secs = floor<seconds>(t);
  const auto nanos = (t - secs).count();
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char base[32];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = base;
  char frac[16] = "";
  // Widths are tried from coarse to fine: 500000000 ns prints .500, 1000 ns prints .000001, and
  // zero prints no fraction.
  if (nanos % 1000000 == 0 && nanos != 0) {
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
  } else if (nanos % 1000 == 0 && nanos != 0) {
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
  } else if (nanos != 0) {
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
  }
  return out + frac + "+00:00";
}

std::string now() { return format_timestamp(std::chrono::system_clock::now()); }

}  // namespace nembrel
