#include "nembrel_window/page_assets.h"

#include <string>
#include <string_view>

#include "nembrel_lib/hosts/assets.h"
#include "nembrel_lib/util/messages.h"
#include "nembrel_window/window_shared.h"

namespace nembrel::host::window {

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

}  // namespace nembrel::host::window
