// Saving content that is streamed from elsewhere (the store, an archive) rather than held in
// memory, with the same all-or-nothing replacement as write_file (files.h).
#pragma once

#include <functional>
#include <string>

#include "nembrel_lib/platform/files.h"

namespace nembrel::platform {

// Replaces the file's content with what `fill` writes into the temporary file's descriptor:
// when `fill` fails, nothing is replaced and its failure is returned.
Status write_file_with(const std::string& path, const std::function<Status(int fd)>& fill,
                       SaveMode mode = {});

}  // namespace nembrel::platform
