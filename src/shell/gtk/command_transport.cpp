// Page calls: the bridge script POSTs each call to ipc://localhost/<command>, the JSON arguments
// as the body. The answer goes back as the request's response, 200 with the value or 400 with
// the rejection, on the main thread whichever thread answered.

#include "shell/gtk/gtk_shell.hpp"

#include <functional>
#include <memory>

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

// One asynchronous read of a request body at a time: a piece per main-loop turn, at idle priority
// so that drawing and input go first. Holds the request (and with it the body) while reading.
ReadSome body_reader(WebKitURISchemeRequest* request) {
    struct Body {
        g_object_ptr<WebKitURISchemeRequest> request;
        g_object_ptr<GInputStream> stream;
    };
    auto body = std::make_shared<Body>();
    body->request = g_object_ptr<WebKitURISchemeRequest>::share(request);
    body->stream = g_object_ptr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
    using Done = std::function<void(std::ptrdiff_t, std::string)>;
    struct Pending {
        std::shared_ptr<Body> body;
        Done done;
    };
    return [body](char* buffer, std::size_t size, Done done) {
        if (!body->stream) {
            done(0, {});
            return;
        }
        g_input_stream_read_async(
            body->stream.get(), buffer, size, G_PRIORITY_DEFAULT_IDLE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* raw_error = nullptr;
                const gssize n =
                    g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
                g_error_ptr error(raw_error);
                pending->done(n, n < 0 && error ? error->message : "");
            },
            new Pending{body, std::move(done)});
    };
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

    auto held = g_object_ptr<WebKitURISchemeRequest>::share(request);
    auto core = m_core;
    InvokeResponder responder(call.command, [held, core](bool ok, std::string json) {
        core->post_to_main([held, ok, json = std::move(json)]() mutable {
            finish_request(held.get(), ok ? 200 : 400, "application/json", std::move(json), true);
        });
    });
    if (m_core->streams_body(call)) {
        // Read while it arrives, never whole (see shell/streamed_call.hpp).
        std::string query;
        if (GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                                       G_URI_FLAGS_ENCODED, nullptr)) {
            if (const char* q = g_uri_get_query(parsed)) query = q;
            g_uri_unref(parsed);
        }
        m_core->handle_streamed_part(
            call, query, responder, [held](std::shared_ptr<StreamedCall> streamed) {
                pump_part(std::move(streamed), body_reader(held.get()), 1024 * 1024);
            });
        return;
    }
    call.args_json = read_body(request);
    if (call.args_json.empty()) call.args_json = "{}";
    m_core->handle_call(call, responder);
}

}  // namespace morvat
