// What the page's own file chooser (browser mode) may read while a dialog is open: one
// folder's listing, and the bytes of a small image for a thumbnail. The web host checks the
// launch token and that the dialog is still open before calling these; here the path itself
// is checked (absolute, normalised) and the answer is built.
//
// Both run on the host's io thread and do blocking file-system calls bounded by one folder or
// one small file; neither holds any lock.
#pragma once

#include <string>
#include <string_view>

namespace nembrel::host::dialog_files {

// An HTTP answer without the HTTP: status code, body and its media type.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string type = "application/json";
};

// A thumbnail is the image itself, drawn small by the page: a larger file is refused rather
// than shipped whole, and the chooser shows its icon.
inline constexpr unsigned long long kThumbnailLimit = 8ull << 20;

// {"path", "parent", "entries": [{"name", "kind": "dir"|"file"}]} of the folder at `requested`
// (empty: the home folder). A folder that does not exist opens the nearest one above it, as a
// native picker would. 400 for a relative path, 422 when the folder cannot be read.
Reply list_folder(std::string_view requested);

// The bytes of the image file at `requested`, typed by its content (PNG, JPEG, GIF, WebP, BMP),
// never by its name. 400 for a relative path, 404 when it cannot be read, 413 above
// kThumbnailLimit, 415 when the content is no such image.
Reply thumbnail(std::string_view requested);

}  // namespace nembrel::host::dialog_files
