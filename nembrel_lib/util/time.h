// Timestamps as the back end writes them: UTC RFC 3339, offset "+00:00", seconds always
// present, and a fraction of 3, 6 or 9 digits only when the sub-second part is not zero.
// Their text order is their time order, which every newest-first query relies on.
#pragma once

#include <chrono>
#include <string>

namespace nembrel {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string format_timestamp(Timestamp t);
std::string now();

}  // namespace nembrel
