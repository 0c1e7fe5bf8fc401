// Reading and writing a whole file, with the system's own text on failure.
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/util/result.h"

namespace nembrel::platform {

// The file's bytes as they are; the failure is the system's text ("No such file or directory").
Result<std::string> read_file(const std::string& path);

// Creates or truncates the file and writes `bytes` to it.
Status write_file(const std::string& path, std::string_view bytes);

}  // namespace nembrel::platform
