// The script tree of a chosen folder, as the workbench shows it.
#pragma once

#include <filesystem>
#include <string_view>

#include "nembrel_lib/util/json.h"

namespace nembrel::commands::code_runner {

// True for the script extensions the workbench knows: py, r, sh, bash, jl, m (any case).
bool is_script_name(std::string_view file_name);

// Lists `folder` at depth `level` as an array of {name, path, isDirectory[, children]}:
//  - nothing below level 4 (a folder at level 4 has an empty `children`);
//  - entries whose name begins with '.' and the entry "node_modules" are left out, as are
//    entries whose type cannot be read; a folder that cannot be listed gives an empty list;
//  - symbolic links are not followed: a link counts as a file;
//  - files are kept only when is_script_name();
//  - folders first, then files, each group in ascending byte order of the name.
// Names and paths with invalid UTF-8 get U+FFFD in place of the bad bytes.
json::array build_tree(const std::filesystem::path& folder, int level = 0);

}  // namespace nembrel::commands::code_runner
