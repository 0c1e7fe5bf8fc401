// The built interface (ui/dist), embedded in the executable at build time so that nothing
// has to be installed beside it. Both the window and browser mode serve from here.
#pragma once

#include <span>
#include <string_view>

namespace nembrel::host {

struct Asset {
  std::string_view path;  // relative to the interface root, e.g. "index.html", "assets/x.js"
  std::string_view data;
  std::string_view mime;
};

std::span<const Asset> embedded_assets();

// The asset at `path` (a leading "/" is ignored; "" means index.html), or nullptr.
const Asset* find_asset(std::string_view path);

// The policy both hosts send with the interface. The page needs no inline script and no eval;
// styles are inlined by Vue and the pre-paint <style> in index.html; images may come from blob:
// (chart exports) and data: URLs. 'wasm-unsafe-eval' lets the Parquet reader compile its
// WebAssembly decompressors and nothing more: string eval and new Function stay refused.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'self'";

}  // namespace nembrel::host
