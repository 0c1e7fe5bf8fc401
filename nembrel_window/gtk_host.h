// The desktop window: one GtkWindow with a WebKitWebView showing the embedded interface over
// the `nembrel://` scheme. Calls arrive on the same scheme as POST nembrel://app/ipc/<command>
// and run on the command worker; events go back by evaluating JavaScript on the GTK main
// thread; dialogs are GtkFileChooserNative, also on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/host/host.h"

struct _WebKitWebView;

namespace nembrel::host {

// What a harness built around the window (a benchmark) may add to it; the program itself
// passes nothing.
struct WindowOptions {
  // Main thread, once the view exists and before the page loads.
  std::function<void(_WebKitWebView*)> configure_view;
};

// Starts the back end, then opens the window and returns 0 once it is closed and every queued
// command has finished; 101 when start-up fails (reported on stderr, no window shown); 2 when
// the display cannot be opened.
int run_window(const WindowOptions& options = {});

// The window's side of the Host contract. Thread rules:
//  - emit() and show_dialog() may be called from any thread except the GTK main thread
//    (show_dialog() there would wait for itself);
//  - once the window is gone, emit() does nothing and show_dialog() answers "cancelled" at
//    once, so the command worker can always be drained.
class GtkHost final : public Host {
 public:
  GtkHost();
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  void emit(std::string_view event, const json::value& payload) override;
  std::optional<std::string> show_dialog(const DialogRequest& request) override;

  struct Window;  // the GTK side; its widgets are only touched on the main thread

 private:
  friend int run_window(const WindowOptions& options);
  // Shared with calls still being read or parsed when the window closes.
  std::shared_ptr<Window> window_;
};

}  // namespace nembrel::host
