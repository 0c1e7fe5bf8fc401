/*
 * Builds a nested JSON listing of script files and subfolders by reading each folder once,
 * filtering and sorting its entries, then recursing into the subfolders until the depth limit.
 * is_script_name decides which files appear by a case-folded match of the text after the last dot.
 */
#include "nembrel_lib/commands/code_runner/folder_tree.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace nembrel::commands::code_runner {
namespace {

// Levels 0 through 4 are listed; a call at level 5 returns an empty array, so folders at level 4
// get empty children.
constexpr int kDeepestLevel = 4;

struct Entry {
  std::string name;  // raw bytes, for the byte order
  std::filesystem::path path;
  bool directory = false;
};

}  // namespace

bool is_script_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 6> kExtensions = {"py",   "r",  "sh",
                                                                  "bash", "jl", "m"};
  // Only the last dot counts: "data.tar.sh" checks "sh"; a name ending in a dot gives an empty
  // extension, which matches nothing.
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

json::array build_tree(const std::filesystem::path& folder, int level) {
  json::array out;
  if (level > kDeepestLevel) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return out;
  std::vector<Entry> entries;
  // An error while advancing ends the listing but keeps the entries gathered so far.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);  // a link is reported as a link, not followed
    if (type_ec || status.type() == std::filesystem::file_type::none ||
        status.type() == std::filesystem::file_type::unknown) {
      continue;
    }
    bool directory = status.type() == std::filesystem::file_type::directory;
    if (!directory && !is_script_name(name)) continue;
    entries.push_back({std::move(name), it->path(), directory});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Directories sort ahead of files; within a group the comparison is by byte, so "B.py" comes
    // before "a.py".
    if (a.directory != b.directory) return a.directory;
    return a.name < b.name;
  });
  out.reserve(entries.size());
  for (const auto& e : entries) {
    json::object node{{"name", to_valid_utf8(e.name)},
                      {"path", to_valid_utf8((folder / e.name).string())},
                      {"isDirectory", e.directory}};
    if (e.directory) node["children"] = build_tree(e.path, level + 1);
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace nembrel::commands::code_runner
