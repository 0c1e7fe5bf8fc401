#include "nembrel_lib/hosts/dialog_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/json.h"
#include "nembrel_lib/util/utf8.h"

namespace nembrel::host::dialog_files {
namespace {

Reply refusal(unsigned status, ErrorKind kind, std::string_view text) {
  return {status, write_json(failure_answer(kind, text))};
}

Reply refusal(unsigned status, std::string_view text) {
  return refusal(status, http_failure_kind(status), text);
}

// The image type named by the first bytes, or nothing for anything else.
std::optional<std::string_view> image_type(std::string_view bytes) {
  const auto starts = [&](std::string_view magic) { return bytes.starts_with(magic); };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("BM")) return "image/bmp";
  return std::nullopt;
}

}  // namespace

Reply list_folder(std::string_view requested) {
  std::filesystem::path dir = std::string(requested);
  if (requested.empty()) {
    const char* home = std::getenv("HOME");
    dir = home && *home ? home : "/";
  }
  if (!dir.is_absolute()) return refusal(400, "path must be absolute");
  std::error_code ec;
  dir = std::filesystem::weakly_canonical(dir, ec);
  // A proposed start folder may not exist yet (a fresh account has no Documents): open the
  // nearest folder above it that does, as a native picker would.
  while (!std::filesystem::is_directory(dir, ec) && dir.has_parent_path() &&
         dir.parent_path() != dir) {
    dir = dir.parent_path();
  }
  std::vector<std::pair<std::string, bool>> found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    found.emplace_back(it->path().filename().string(), is_dir);
  }
  if (ec) return refusal(422, ErrorKind::File, ec.message());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second : a.first < b.first;
  });
  json::array entries;
  for (const auto& [name, is_dir] : found) {
    entries.emplace_back(
        json::object{{"name", to_valid_utf8(name)}, {"kind", is_dir ? "dir" : "file"}});
  }
  json::value parent = nullptr;
  if (dir.has_parent_path() && dir.parent_path() != dir)
    parent = json::string(dir.parent_path().string());
  return {200, write_json(json::object{
                   {"path", dir.string()}, {"parent", parent}, {"entries", std::move(entries)}})};
}

Reply thumbnail(std::string_view requested) {
  const std::filesystem::path path = std::string(requested);
  if (!path.is_absolute()) return refusal(400, "path must be absolute");
  // The size is looked at first so that a large file is refused without being read; the read
  // keeps its own limit, so a file that grows in between is refused as well.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return refusal(404, "not found");
  if (static_cast<unsigned long long>(info.st_size) > kThumbnailLimit) {
    return refusal(413, "image too large for a thumbnail");
  }
  auto bytes = platform::read_file(path.string(), kThumbnailLimit);
  if (!bytes.ok()) return refusal(404, bytes.message());
  auto type = image_type(*bytes);
  if (!type) return refusal(415, "not an image");
  return {200, std::move(*bytes), std::string(*type)};
}

}  // namespace nembrel::host::dialog_files
