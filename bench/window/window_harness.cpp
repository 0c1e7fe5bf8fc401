// The desktop window with a benchmark page script added (bench-only: the program itself never
// takes a script from outside). The script drives the page's real transport and reports over
// a "bench" message handler that exists only here:
//   "begin"     starts watching the GTK main loop (the longest gap between two ticks);
//   "end:LABEL" stops watching and prints `loop-gap-ms LABEL <longest>` on stdout;
//   "result:…"  prints the text after the colon on stdout;
//   "quit"      closes the window the way the user would.
// Usage: bench_window_harness SCRIPT_FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "nembrel_window/gtk_host.h"

namespace {

// A tick at the priority of input events: the longest wait between two ticks is the longest
// time the window could not have answered the user.
constexpr guint kTickMs = 2;

struct Probe {
  bool watching = false;
  gint64 last = 0;
  gint64 longest = 0;
};

Probe probe;

gboolean on_tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  if (probe.watching && now - probe.last > probe.longest) probe.longest = now - probe.last;
  probe.last = now;
  return G_SOURCE_CONTINUE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* raw = jsc_value_to_string(value);
  const std::string text = raw;
  g_free(raw);
  if (text == "begin") {
    probe.watching = true;
    probe.last = g_get_monotonic_time();
    probe.longest = 0;
  } else if (text.starts_with("end:")) {
    probe.watching = false;
    std::printf("loop-gap-ms %s %.1f\n", text.c_str() + 4,
                static_cast<double>(probe.longest) / 1000.0);
  } else if (text.starts_with("result:")) {
    std::printf("%s\n", text.c_str() + 7);
  } else if (text == "quit") {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_window_harness SCRIPT_FILE\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream script;
  script << file.rdbuf();
  if (!file) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 2;
  }
  nembrel::host::WindowOptions options;
  options.configure_view = [source = script.str()](WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const char* allow[] = {"nembrel://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_timeout_add_full(G_PRIORITY_DEFAULT, kTickMs, on_tick, nullptr, nullptr);
  };
  return nembrel::host::run_window(options);
}
