#include "nembrel_lib/platform/files.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace nembrel::platform {

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorKind::File, std::generic_category().message(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail(ErrorKind::File, std::generic_category().message(errno));
  return content.str();
}

Status write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(ErrorKind::File, std::generic_category().message(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(ErrorKind::File, std::generic_category().message(errno));
  return success();
}

}  // namespace nembrel::platform
