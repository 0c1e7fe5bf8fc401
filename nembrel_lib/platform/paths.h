// Per-user folders, following the XDG base-directory rules (an unset or relative variable
// falls back to the folder under $HOME).
#pragma once

#include <filesystem>

#include "nembrel_lib/util/app_id.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::platform {

inline constexpr const char* kBundleIdentifier = kAppId;

// $XDG_DATA_HOME/com.tarvane.nembrel, default ~/.local/share/com.tarvane.nembrel.
Result<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME/com.tarvane.nembrel, default ~/.config/com.tarvane.nembrel.
Result<std::filesystem::path> app_config_dir();

}  // namespace nembrel::platform
