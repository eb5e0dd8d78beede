// Page calls: the bridge script POSTs each call to ipc://localhost/<command>, the JSON arguments
// as the body. The answer goes back as the request's response, 200 with the value or 400 with
// the rejection, on the main thread whichever thread answered.

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {
namespace {

std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    g_object_ptr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    char buffer[64 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<size_t>(n));
    }
    return body;
}

}  // namespace

void GtkShell::serve_call(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
        finish_request(request, 204, "text/plain", "", true);
        return;
    }
    InvokeRequest call;
    // The command is the path after "/", percent-encoded by the page.
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string encoded = path != nullptr ? path : "";
    if (encoded.starts_with("/")) encoded.erase(0, 1);
    g_char_ptr decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    call.command = decoded ? decoded.get() : encoded;

    Window* window = find_by_view(webkit_uri_scheme_request_get_web_view(request));
    call.window_label = window != nullptr ? window->label : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* origin = soup_message_headers_get_one(headers, "Origin"))
            call.origin = origin;
    }
    call.local_origin = call.origin == page_origin;
    call.args_json = read_body(request);
    if (call.args_json.empty()) call.args_json = "{}";

    auto held = g_object_ptr<WebKitURISchemeRequest>::share(request);
    auto core = m_core;
    InvokeResponder responder(call.command, [held, core](bool ok, std::string json) {
        core->post_to_main([held, ok, json = std::move(json)]() mutable {
            finish_request(held.get(), ok ? 200 : 400, "application/json", std::move(json), true);
        });
    });
    m_core->handle_call(call, responder);
}

}  // namespace morvat
