// The GTK start-up glue: the application (one instance per user), the web view and its context
// with the page's scheme, the window around them, and GtkHost's side of the Host contract. The
// parts it wires are in their own files: page_assets (serving the page), call_transport (the
// POST calls), native_dialogs, window_placement.
#include "nembrel_window/gtk_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libintl.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "nembrel_lib/application.h"
#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/util/app_id.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_window/app_icon.h"
#include "nembrel_window/call_transport.h"
#include "nembrel_window/native_dialogs.h"
#include "nembrel_window/page_assets.h"
#include "nembrel_window/window_placement.h"
#include "nembrel_window/window_shared.h"

namespace nembrel::host {
namespace {

using namespace window;

constexpr const char* kStartUri = "nembrel://app/index.html";
constexpr const char* kWindowTitle = "nembrel";

// A JavaScript expression calling the page's host hook `method` with `args` (each one a JSON
// literal, which is also a JavaScript literal). Does nothing before the page installed it.
std::string hook_call(std::string_view method, std::initializer_list<std::string> args) {
  std::string script = "window.__nembrelHost&&window.__nembrelHost.";
  script += method;
  script += '(';
  bool first = true;
  for (const auto& arg : args) {
    if (!first) script += ',';
    script += arg;
    first = false;
  }
  script += ')';
  return script;
}

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kOrigin) || uri.starts_with("blob:nembrel://app/") || uri == "about:blank";
}

// The scheme's one handler: calls go to the call transport, everything else is the page's
// files. `data` is the window's shared_ptr, owned by the context.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& w = *static_cast<std::shared_ptr<Window>*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri.starts_with(kOrigin) && path && std::string_view(path).starts_with(kIpcPath)) {
    return start_call(w, request, path);
  }
  serve_asset(request);
}

// ---------------------------------------------------------------------------------------------
// The window.

// The application quits by itself once its last window is gone.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->view = nullptr;
  w->window = nullptr;
  w->mark_closed();
}

// SIGTERM and SIGINT close the window the way the user would, so queued commands still finish.
gboolean on_stop_signal(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->window) gtk_widget_destroy(w->window);
  return G_SOURCE_CONTINUE;
}

// A page that cannot load or a web process that dies leaves a blank window; say why on stderr.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::cerr << "nembrel: cannot load " << uri << ": " << error->message << '\n';
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  std::cerr << "nembrel: the page's process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended") << "); reloading\n";
  webkit_web_view_reload(view);
}

WebKitWebContext* make_context(const std::shared_ptr<Window>& shared,
                               const std::filesystem::path& data_dir) {
  Window& w = *shared;
  // A persistent store under the data folder keeps the page's settings (theme, onboarding)
  // across restarts.
  const std::string data = (data_dir / "webview").string();
  const std::string cache = (data_dir / "webview" / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure + CORS-enabled: module scripts (loaded with `crossorigin`) come from this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(
      context, kScheme, serve, new std::shared_ptr<Window>(shared),
      [](gpointer data) { delete static_cast<std::shared_ptr<Window>*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &w);
  return context;
}

// The view stays on the embedded interface: web links open in the user's browser (only when the
// user clicked one), anything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
  auto* w = static_cast<Window*>(data);
  if ((uri.starts_with("https://") || uri.starts_with("http://")) &&
      webkit_navigation_action_is_user_gesture(action) && w->window) {
    gtk_show_uri_on_window(GTK_WINDOW(w->window), std::string(uri).c_str(), GDK_CURRENT_TIME,
                           nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The icon theme has the application icon once the package is installed; a build run from
// its tree draws the same icon from the copy compiled in.
void set_application_icon() {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId)) {
    gtk_window_set_default_icon_name(kAppId);
    return;
  }
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", nullptr));
  if (!loader) return;
  gdk_pixbuf_loader_set_size(loader.get(), 256, 256);
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(kAppIconSvg.data()),
                              kAppIconSvg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr)
    gtk_window_set_default_icon(icon);
}

// The page says which theme it shows ("light" or "dark"); the toolkit's own parts drawn over it
// (a select's open list, the context menu, the file chooser) take the same one.
void on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GText theme(jsc_value_to_string(value));
  const gboolean dark = theme && std::strcmp(theme.get(), "dark") == 0;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void build_window(const std::shared_ptr<Window>& shared, const std::filesystem::path& data_dir,
                  const WindowOptions& options, GtkApplication* application, Placement& placement) {
  Window& w = *shared;
  GObjectPtr<WebKitWebContext> context(make_context(shared, data_dir));
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-received::nembrelTheme",
                   G_CALLBACK(on_theme_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content.get(), "nembrelTheme");

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "user-content-manager", content.get(), nullptr));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  // NEMBREL_DEVTOOLS=1: the inspector in the context menu and the page's console on stdout.
  if (const char* devtools = std::getenv("NEMBREL_DEVTOOLS"); devtools && *devtools == '1') {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  if (options.configure_view) options.configure_view(w.view);

  w.window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(w.window), kWindowTitle);
  apply_placement(GTK_WINDOW(w.window), placement);
  track_placement(w.window, placement);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);

  webkit_web_view_load_uri(w.view, kStartUri);
  gtk_widget_show_all(w.window);
}

}  // namespace

GtkHost::GtkHost() : window_(std::make_shared<Window>()) {}

GtkHost::~GtkHost() = default;

void GtkHost::emit(std::string_view event, const json::value& payload) {
  window_->evaluate(hook_call("event", {write_json(json::value(event)), write_json(payload)}));
}

std::optional<std::string> GtkHost::show_dialog(const DialogRequest& request) {
  Window& w = *window_;
  return w.dialogs.ask(request, [&w, &request](const json::object& dialog) {
    if (w.closed) return false;
    // Once queued, the dialog is answered on every path: by the user, by open_dialog when the
    // window is already gone, or by cancel_all when the loop ends before the task runs.
    on_main_thread([&w, request, id = std::string(dialog.at("id").as_string())] {
      open_dialog(w, request, id);
    });
    return true;
  });
}

namespace {

// What the application's "activate" handler needs: it runs at start and again whenever a
// second launch hands over to this process.
struct Activation {
  std::shared_ptr<Window> window;
  std::filesystem::path data_dir;
  const WindowOptions* options;
  Placement placement;
};

void on_activate(GtkApplication* application, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  Window& w = *a->window;
  if (w.window) {
    gtk_window_present(GTK_WINDOW(w.window));
    return;
  }
  if (w.closed) return;
  build_window(a->window, a->data_dir, *a->options, application, a->placement);
}

// The interface speaks Italian, so the toolkit's own texts in the window (the file chooser and
// its buttons, the page's context menu) do too, whatever the desktop session's language. gettext
// reads LANGUAGE before the locale's own language except under the bare "C" locale, which is
// replaced by C.UTF-8 (always present) for messages only; numbers and dates keep the session's.
// Runs before the toolkit starts, which would otherwise set the locale itself.
void use_italian_texts() {
  g_setenv("LANGUAGE", "it", TRUE);
  std::setlocale(LC_ALL, "");
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
  gtk_disable_setlocale();
  bind_textdomain_codeset("gtk30", "UTF-8");
}

}  // namespace

int run_window(const WindowOptions& options) {
  // The identifier names the window to the desktop: its icon, its .desktop entry (WM_CLASS on
  // X11, the app id on Wayland).
  g_set_prgname(kAppId);
  use_italian_texts();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << messages::kDisplayUnavailable << '\n';
    return 2;
  }
  gdk_set_program_class(kAppId);
  GObjectPtr<GtkApplication> application(gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS));
  // One instance per user: a second launch asks the first to show its window and ends before
  // it touches the database. Without a session bus every launch is a first one.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
    std::cerr << "nembrel: running without the single-instance check: " << error->message << '\n';
    g_error_free(error);
  } else if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
    g_application_activate(G_APPLICATION(application.get()));
    std::cerr << "nembrel: already running; its window was brought forward\n";
    return 0;
  }

  GtkHost host;
  auto app = start_or_report(host);
  if (!app) return kStartupFailureStatus;
  auto data_dir = host.app_data_dir();
  if (!data_dir) {  // start-up already resolved it; kept as a value all the same
    std::cerr << messages::kStartupFailure << ": " << data_dir.message() << '\n';
    return kStartupFailureStatus;
  }
  set_application_icon();
  const auto remembered = placement_file();
  Activation activation{host.window_, data_dir.value(), &options,
                        remembered ? load_placement(*remembered) : Placement{}};
  Window& w = *host.window_;
  {
    commands::CommandWorker worker(commands::all_commands(), app->context());
    w.accept_calls(
        [&worker](std::string cmd, json::value args, commands::CommandWorker::Done done) {
          worker.submit(std::move(cmd), std::move(args), std::move(done));
        });
    g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &activation);
    const guint term = g_unix_signal_add(SIGTERM, on_stop_signal, &w);
    const guint interrupt = g_unix_signal_add(SIGINT, on_stop_signal, &w);
    g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    g_source_remove(term);
    g_source_remove(interrupt);
    if (remembered) save_placement(*remembered, activation.placement);
    // The window is gone: dialogs answer "cancelled", so the queued calls can all finish.
    w.mark_closed();
    worker.drain();
  }
  return 0;
}

}  // namespace nembrel::host

// The module's one entry point, looked up by name once the executable has loaded it.
extern "C" __attribute__((visibility("default"))) int nembrel_window_main() {
  return nembrel::host::run_window();
}
