// Saving what the interface exports (chart images, table data) where the user chooses. The
// desktop window's web view refuses page downloads, so the page hands the bytes to the back end,
// which asks for the destination with the host's save dialog and writes the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands::datasets {

// The bytes of standard base64 text (padding optional, no line breaks), or nullopt when the
// text holds anything else.
std::optional<std::string> decode_base64(std::string_view text);

// export_save_file {input: {fileName, contentBase64}}: asks where to save `fileName` and writes
// the decoded bytes there. Replies {ok: false} when the dialog is cancelled, else
// {ok: true, filePath}. Holds no store lock.
void register_exports(Registry& registry);

}  // namespace nembrel::commands::datasets
