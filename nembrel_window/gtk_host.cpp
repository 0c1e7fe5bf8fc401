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
#include "nembrel_lib/host/dialog_titles.h"
#include "nembrel_lib/hosts/assets.h"
#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/platform/paths.h"
#include "nembrel_lib/util/app_id.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_window/app_icon.h"

namespace nembrel::host {
namespace {

constexpr const char* kScheme = "nembrel";
constexpr std::string_view kOrigin = "nembrel://app/";
constexpr std::string_view kPageOrigin = "nembrel://app";
constexpr const char* kStartUri = "nembrel://app/index.html";
constexpr std::string_view kIpcPath = "/ipc/";
// Request bodies are read in steps of this size, each one a short turn of the main loop.
constexpr size_t kBodyChunk = size_t{1} << 20;
// The same ceiling as browser mode's.
constexpr size_t kMaxBody = size_t{512} << 20;
constexpr gint64 kUnknownLength = -1;
constexpr const char* kWindowTitle = "nembrel";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

using Task = std::function<void()>;

// Runs `task` on the GTK main thread: at once when called there, otherwise from an idle source.
// The box is owned by GLib between the two calls and freed by the destroy notify, whether or
// not the task ever ran (a task queued after the loop ended is dropped with the process).
void on_main_thread(Task task) {
  auto box = std::make_unique<Task>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      box.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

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

}  // namespace

// The GTK side of the host. The widget pointers are only read and written on the main thread;
// `closed` and `submit` are guarded for the threads that read call bodies and run commands.
struct GtkHost::Window {
  using Submit = std::function<void(std::string, json::value, commands::CommandWorker::Done)>;

  std::atomic<bool> closed = false;
  DialogBroker dialogs;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // Any thread. False once the window is gone: the worker may already be drained.
  bool submit(std::string command, json::value args, commands::CommandWorker::Done done) {
    std::lock_guard lock(submit_mutex_);
    if (!submit_) return false;
    submit_(std::move(command), std::move(args), std::move(done));
    return true;
  }

  void accept_calls(Submit run) {
    std::lock_guard lock(submit_mutex_);
    submit_ = std::move(run);
  }

  // Any thread. After this no call reaches the worker, no script runs and every dialog,
  // waiting or later, counts as cancelled.
  void mark_closed() {
    closed = true;
    {
      std::lock_guard lock(submit_mutex_);
      submit_ = nullptr;
    }
    dialogs.cancel_all(true);
  }

  // Any thread: runs `script` in the page on the main thread, unless the window is gone.
  void evaluate(std::string script) {
    if (closed) return;
    on_main_thread([this, script = std::move(script)] {
      if (!view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::mutex submit_mutex_;
  Submit submit_;
};

namespace {

using Window = GtkHost::Window;

// ---------------------------------------------------------------------------------------------
// Embedded interface over nembrel://app/.

void serve_asset(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = uri.starts_with(kOrigin) && path ? find_asset(path) : nullptr;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, messages::kNotFound);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The asset bytes are static, so the stream borrows them without a free function.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->data.size())));
  // WebKit wants the bare type here ("text/css", not "text/css; charset=utf-8"): with the
  // parameter attached, strict MIME checks refuse every script and style sheet.
  const std::string mime(asset->mime.substr(0, asset->mime.find(';')));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(host::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Once headers are given, WebKit reads the type from them rather than from the response.
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---------------------------------------------------------------------------------------------
// Calls: POST nembrel://app/ipc/<command>, the argument object as body, answered with
// {"ok": true, "result": …} or {"ok": false, "error": text}, as browser mode answers them.
//
// The main thread only moves bytes: it reads the body a chunk per turn of the loop and hands
// the finished answer to WebKit as a memory stream. Parsing happens on a GLib pool thread,
// the command and the writing of its answer on the command worker.

// Main thread. The answer's text moves into the stream without a copy; the bytes own it.
void finish_json(WebKitURISchemeRequest* request, guint status, std::string body) {
  auto text = std::make_unique<std::string>(std::move(body));
  const gsize size = text->size();
  const char* data = text->data();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      text.release());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  // An unknown length lets WebKit pull the answer a piece at a time instead of in one read.
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), kUnknownLength));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A call refused before any command ran: as sent, it is not one the window takes.
void refuse(WebKitURISchemeRequest* request, guint status, std::string_view why) {
  finish_json(request, status,
              write_json(call_answer(fail(ErrorKind::InvalidInput, std::string(why)))));
}

// One call from the page, from its first byte to its answer. Owns a reference to the request
// and a share of the window, so a call still in flight when the window closes touches nothing
// that is gone.
struct IpcCall {
  std::shared_ptr<Window> window;
  WebKitURISchemeRequest* request = nullptr;
  std::string command;
  GObjectPtr<GInputStream> body;
  // The body as read, in chunks of their own: growing one buffer would copy (and first
  // zero) everything read so far on the main thread at each doubling, a third of a second
  // for a 50 MB body. The pool thread joins them.
  std::vector<std::string> chunks;
  size_t used = 0;
  std::string answer;

  ~IpcCall() {
    if (request) g_object_unref(request);
  }
};

// Any thread. The answer is written here, off the main thread; the main thread only hands it on.
void answer_call(IpcCall* call, Result<json::value> result) {
  call->answer = write_json(call_answer(std::move(result)));
  on_main_thread([call] {
    std::unique_ptr<IpcCall> owned(call);
    // A page that went away no longer waits; WebKit has already given up on the request.
    if (!call->window->view) return;
    finish_json(call->request, 200, std::move(call->answer));
  });
}

// GLib pool thread: the body becomes arguments, the call goes to the command worker.
void parse_and_submit(GTask*, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<IpcCall*>(data);
  std::string body;
  if (call->chunks.size() == 1) {
    body = std::move(call->chunks.front());
  } else {
    body.reserve(call->used);
    for (const auto& chunk : call->chunks) body += chunk;
  }
  std::vector<std::string>().swap(call->chunks);
  auto args = parse_call_args(body);
  std::string().swap(body);
  if (!args) return answer_call(call, args.error());
  if (!call->window->submit(
          call->command, std::move(args.value()),
          [call](Result<json::value> result) { answer_call(call, std::move(result)); })) {
    // The window closed meanwhile: nobody is left to answer.
    on_main_thread([call] { delete call; });
  }
}

void dispatch_call(std::unique_ptr<IpcCall> call) {
  call->body.reset();
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, call.release(), nullptr);
  g_task_run_in_thread(task, parse_and_submit);
  g_object_unref(task);
}

// Main thread, one chunk per turn of the loop. WebKit's body stream reads its form data in
// place and must stay on this thread (its asynchronous read moves to a worker thread and
// crashes there), so it is read synchronously, a bounded step at a time.
gboolean read_body_chunk(gpointer data) {
  auto* call = static_cast<IpcCall*>(data);
  // One byte more than the ceiling tells a body at the limit from one beyond it.
  std::string chunk(std::min(kBodyChunk, kMaxBody + 1 - call->used), '\0');
  GError* error = nullptr;
  const gssize n =
      g_input_stream_read(call->body.get(), chunk.data(), chunk.size(), nullptr, &error);
  if (n > 0) {
    chunk.resize(static_cast<size_t>(n));
    call->chunks.push_back(std::move(chunk));
    call->used += static_cast<size_t>(n);
    if (call->used <= kMaxBody) return G_SOURCE_CONTINUE;
  }
  std::unique_ptr<IpcCall> owned(call);
  if (n < 0) {
    std::string why = std::string("cannot read the request: ") + error->message;
    g_error_free(error);
    refuse(call->request, 400, why);
  } else if (n > 0) {
    refuse(call->request, 413, "request too large");
  } else {
    dispatch_call(std::move(owned));
  }
  return G_SOURCE_REMOVE;
}

void read_body(std::unique_ptr<IpcCall> call) {
  g_idle_add_full(G_PRIORITY_DEFAULT, read_body_chunk, call.release(), nullptr);
}

// Only the interface this window loaded may call: the request must come from our view, while
// it shows a page of our origin, and a request that names its origin must name that one.
bool from_own_page(const Window& w, WebKitURISchemeRequest* request) {
  if (!w.view || webkit_uri_scheme_request_get_web_view(request) != w.view) return false;
  const char* page = webkit_web_view_get_uri(w.view);
  if (!page || !std::string_view(page).starts_with(kOrigin)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kPageOrigin;
}

void start_call(const std::shared_ptr<Window>& w, WebKitURISchemeRequest* request,
                std::string_view path) {
  if (!from_own_page(*w, request)) return refuse(request, 403, "forbidden");
  if (std::string_view(webkit_uri_scheme_request_get_http_method(request) ?: "") != "POST") {
    return refuse(request, 405, "method not allowed");
  }
  GText command(g_uri_unescape_string(std::string(path.substr(kIpcPath.size())).c_str(), "/"));
  if (!command) return refuse(request, 400, "malformed command name");
  auto call = std::make_unique<IpcCall>();
  call->window = w;
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call->command = command.get();
  call->body.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) return dispatch_call(std::move(call));
  read_body(std::move(call));
}

// The scheme's one handler; `data` is the window's shared_ptr, owned by the context.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& w = *static_cast<std::shared_ptr<Window>*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri.starts_with(kOrigin) && path && std::string_view(path).starts_with(kIpcPath)) {
    return start_call(w, request, path);
  }
  serve_asset(request);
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

// ---------------------------------------------------------------------------------------------
// Native dialogs.

// A native dialog's link to the broker's question; the window outlives every dialog it opens.
struct PendingDialog {
  Window* window;
  std::string id;
};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      GText upper(g_ascii_strup(ext.c_str(), -1));
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper.get()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

GtkFileChooserAction chooser_action(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::OpenFile:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
    case DialogKind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// After a native dialog the pointer is often still on the button that opened it: the web view
// would show that button's tooltip again over the page. It is dropped until the pointer moves.
void drop_tooltip(Window& w) {
  if (w.view) gtk_widget_set_tooltip_text(GTK_WIDGET(w.view), nullptr);
}

// Main thread. The chooser owns the PendingDialog through its signal closure; freeing it answers
// "cancelled" if nothing else did (the broker keeps only the first answer), so the waiting
// worker is released on every path.
void open_dialog(Window& w, const DialogRequest& request, const std::string& id) {
  if (!w.window) {
    w.dialogs.answer(id, std::nullopt);
    return;
  }
  const std::string title = dialog_title(request);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.window), chooser_action(request.kind), nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  if (request.kind == DialogKind::OpenFile) add_filters(chooser, request.filters);
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
  }
  if (!request.start_dir.empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.start_dir.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto pending = std::make_unique<PendingDialog>(PendingDialog{&w, id});
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<PendingDialog*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
          if (name) path = name.get();
        }
        p->window->dialogs.answer(p->id, std::move(path));
        drop_tooltip(*p->window);
        g_object_unref(dialog);
      }),
      pending.release(),
      +[](gpointer data, GClosure*) {
        std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
        p->window->dialogs.answer(p->id, std::nullopt);
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Downloads started by the page (`<a download>` on a blob) are saved where the user says.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->window) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string title = dialog_title({.kind = DialogKind::SaveFile});
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
  if (suggested && *suggested)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), suggested);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* download = static_cast<WebKitDownload*>(data);
        GText name(response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                       : nullptr);
        GText uri(name ? g_filename_to_uri(name.get(), nullptr, nullptr) : nullptr);
        if (uri) {
          // The chooser already asked before replacing a file.
          webkit_download_set_allow_overwrite(download, TRUE);
          webkit_download_set_destination(download, uri.get());
        } else {
          webkit_download_cancel(download);
        }
        g_object_unref(dialog);
      }),
      g_object_ref(download), +[](gpointer data, GClosure*) { g_object_unref(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return TRUE;  // the destination is set asynchronously, once the user answered
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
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

// ---------------------------------------------------------------------------------------------
// Size and position, remembered across runs in the configuration folder.

constexpr const char* kPlacementGroup = "window";
constexpr int kLargestSide = 1 << 14;

struct Placement {
  int width = kWidth;
  int height = kHeight;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

std::optional<std::filesystem::path> placement_file() {
  auto dir = platform::app_config_dir();
  if (!dir) return std::nullopt;
  return dir.value() / "window.ini";
}

// A missing, unreadable or implausible file gives the defaults: a bad file never stops the
// window from opening.
Placement load_placement(const std::filesystem::path& file) {
  Placement placement;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    auto read = [keys](const char* key) -> std::optional<int> {
      GError* error = nullptr;
      const int value = g_key_file_get_integer(keys, kPlacementGroup, key, &error);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      return value;
    };
    auto width = read("width");
    auto height = read("height");
    if (width && height && *width >= kMinWidth && *height >= kMinHeight && *width <= kLargestSide &&
        *height <= kLargestSide) {
      placement.width = *width;
      placement.height = *height;
    }
    auto x = read("x");
    auto y = read("y");
    if (x && y && std::abs(*x) <= kLargestSide && std::abs(*y) <= kLargestSide)
      placement.position = std::pair{*x, *y};
    placement.maximized = read("maximized").value_or(0) == 1;
  }
  g_key_file_free(keys);
  return placement;
}

void save_placement(const std::filesystem::path& file, const Placement& placement) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_integer(keys, kPlacementGroup, "width", placement.width);
  g_key_file_set_integer(keys, kPlacementGroup, "height", placement.height);
  if (placement.position) {
    g_key_file_set_integer(keys, kPlacementGroup, "x", placement.position->first);
    g_key_file_set_integer(keys, kPlacementGroup, "y", placement.position->second);
  }
  g_key_file_set_integer(keys, kPlacementGroup, "maximized", placement.maximized ? 1 : 0);
  // Losing the placement only costs the default size next time: failures are not reported.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) == 0)
    g_key_file_save_to_file(keys, file.c_str(), nullptr);
  g_key_file_free(keys);
}

// Tracks the window as the user moves and resizes it; a maximized window keeps the size it
// had before, so that un-maximizing next time gives that size back.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* placement = static_cast<Placement*>(data);
  if (placement->maximized) return FALSE;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  placement->width = width;
  placement->height = height;
  placement->position = std::pair{x, y};
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Placement*>(data)->maximized =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// True when the point lies on one of the monitors now attached (a remembered position on a
// monitor since unplugged would put the window out of sight).
bool on_some_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height)
      return true;
  }
  return false;
}

void apply_placement(GtkWindow* window, const Placement& placement) {
  gtk_window_set_default_size(window, placement.width, placement.height);
  if (placement.position &&
      on_some_monitor(placement.position->first + 32, placement.position->second + 32))
    gtk_window_move(window, placement.position->first, placement.position->second);
  if (placement.maximized) gtk_window_maximize(window);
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
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &placement);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &placement);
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
