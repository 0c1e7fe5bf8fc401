/*
 * Decodes base64 page content, asks the host's save dialog for a destination, and writes the bytes
 * there. decode_base64 runs before the dialog opens, so bad input fails without showing one. The
 * proposed name is made bare first, and its extension becomes the dialog's single filter.
 */
#include "nembrel_lib/commands/datasets/export_file.h"

#include <array>

#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/platform/files.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands::datasets {
namespace {

// Maps each byte to its 6-bit value in the standard alphabet; every other byte, '=' included, maps
// to -1.
constexpr std::array<int8_t, 256> kDecodeTable = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}();

struct ExportSaveInput {
  std::string file_name;
  std::string content_base64;
  static constexpr auto fields =
      std::tuple{field("fileName", &ExportSaveInput::file_name),
                 field("contentBase64", &ExportSaveInput::content_base64)};
};

// The extension of the proposed name, offered as the dialog's filter ("png", "svg", "csv").
std::vector<host::DialogFilter> filters_for(const std::string& file_name) {
  auto dot = file_name.rfind('.');
  // "data" or "data." gives no filter; "chart.png" gives one filter named and matching "png".
  if (dot == std::string::npos || dot + 1 == file_name.size()) return {};
  std::string ext = file_name.substr(dot + 1);
  return {host::DialogFilter{.name = ext, .extensions = {ext}}};
}

// The dialog proposes a bare name: a chart called "a/b" must not point into a folder.
std::string bare_name(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '-';
  }
  return name;
}

Result<json::value> export_save_file(Call& call, const Input<ExportSaveInput>& args) {
  auto bytes = decode_base64(args.input.content_base64);
  if (!bytes) return fail(ErrorKind::InvalidInput, messages::kBadBase64);
  const std::string name = bare_name(args.input.file_name);
  auto path = call.app.host.show_dialog(
      {.kind = host::DialogKind::SaveFile, .filters = filters_for(name), .default_name = name});
  // A cancelled dialog is a normal reply, not an error; a failed write does end the command with
  // its error.
  if (!path) return json::object{{"ok", false}};
  NEMBREL_TRY(platform::write_file(*path, *bytes));
  return json::object{{"filePath", *path}, {"ok", true}};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character holds only 6 bits, too few for a byte; 2 or 3 leftovers give 1 or 2
  // bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int8_t v = kDecodeTable[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // acc is unsigned, so old bits shift out harmlessly; only the low bits+8 are read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Example: 3 characters give 18 bits, so bytes come out at 8 and 16 bits and the last 2 bits
      // are dropped.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

void register_exports(Registry& registry) {
  // Access::None: the command takes no store lock.
  registry.add(command<Input<ExportSaveInput>>("export_save_file", Access::None, export_save_file));
}

}  // namespace nembrel::commands::datasets
