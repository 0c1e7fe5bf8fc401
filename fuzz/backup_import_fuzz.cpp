// A backup file, imported the way the interface does it: backup_import_project, whose open-file
// dialog the host answers with a file holding the fuzz input.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "fuzz/fuzz_app.h"

namespace {

// Each accepted backup adds a project; a fresh store now and then keeps the runs fast.
constexpr int kRunsPerApp = 5000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nembrel;
  static std::unique_ptr<fuzz::FuzzApp> app;
  static int runs = 0;
  if (!app || ++runs % kRunsPerApp == 0) {
    app.reset();
    app = std::make_unique<fuzz::FuzzApp>();
    app->host().answer_open_file(app->folder() / "input.nembrel");
  }
  {
    std::ofstream out(app->folder() / "input.nembrel", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)app->call("backup_import_project", json::object());
  return 0;
}
