/*
 * Finds an embedded interface file by a linear scan after stripping every leading slash, so "/"
 * and "//" both give index.html.
 */
#include "nembrel_lib/hosts/assets.h"

namespace nembrel::host {

const Asset* find_asset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace nembrel::host
