#include "nembrel_window/call_transport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "nembrel_lib/hosts/call_protocol.h"

namespace nembrel::host::window {
namespace {

constexpr std::string_view kPageOrigin = "nembrel://app";
// Request bodies are read in steps of this size, each one a short turn of the main loop.
constexpr size_t kBodyChunk = size_t{1} << 20;
// The same ceiling as browser mode's.
constexpr size_t kMaxBody = size_t{512} << 20;
constexpr gint64 kUnknownLength = -1;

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

}  // namespace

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

}  // namespace nembrel::host::window
