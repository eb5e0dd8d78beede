// Page calls: the bridge script POSTs each call to ipc://localhost/<command>, the JSON arguments
// as the body. The answer goes back as the request's response, 200 with the value or 400 with
// the rejection, on the main thread whichever thread answered.

#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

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
// Empty when the request has no body (a GET, or a POST without one).
ReadSome body_reader(WebKitURISchemeRequest* request) {
    struct Body {
        g_object_ptr<WebKitURISchemeRequest> request;
        g_object_ptr<GInputStream> stream;
    };
    auto body = std::make_shared<Body>();
    body->stream = g_object_ptr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
    if (!body->stream) return {};
    body->request = g_object_ptr<WebKitURISchemeRequest>::share(request);
    using Done = std::function<void(std::ptrdiff_t, std::string)>;
    struct Pending {
        std::shared_ptr<Body> body;
        Done done;
    };
    return [body](char* buffer, std::size_t size, Done done) {
        g_input_stream_read_async(
            body->stream.get(), buffer, size, G_PRIORITY_DEFAULT_IDLE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* raw_error = nullptr;
                const gssize n =
                    g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
                g_error_ptr error(raw_error);
                // A GIO callback: nothing may leave it. The streamed calls answer their parts
                // themselves; what fails beyond that leaves the part to its upload's give-up.
                try {
                    pending->done(n, n < 0 && error ? error->message : "");
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "morvat: reading a request body failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "morvat: reading a request body failed\n");
                }
            },
            new Pending{body, std::move(done)});
    };
}

}  // namespace

void GtkShell::serve_call(WebKitURISchemeRequest* request) {
    // Called by the web engine: whatever fails here becomes the call's error answer, never an
    // exception in the engine.
    std::optional<InvokeResponder> responder;
    try {
        route_call(request, responder);
    } catch (const std::exception& e) {
        refuse_call(request, responder, e.what());
    } catch (...) {
        refuse_call(request, responder, "unknown error");
    }
}

void GtkShell::refuse_call(WebKitURISchemeRequest* request,
                           const std::optional<InvokeResponder>& responder,
                           std::string_view reason) {
    try {
        const std::string text = "the call failed: " + std::string(reason);
        if (responder) {
            responder->reject_text(text);
        } else {
            finish_request(request, 400, "application/json", json_string(text), true);
        }
    } catch (...) {
        // Out of memory even for the answer: the responder, once dropped, still answers.
    }
}

void GtkShell::route_call(WebKitURISchemeRequest* request,
                          std::optional<InvokeResponder>& responder) {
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
    responder.emplace(call.command, [held, core](bool ok, std::string json) {
        core->post_to_main([held, ok, json = std::move(json)]() mutable {
            finish_request(held.get(), ok ? 200 : 400, "application/json", std::move(json), true);
        });
    });
    if (m_core->streams_body(call)) {
        // Read while it arrives, never whole (see shell/streamed_calls.hpp).
        std::string query;
        g_uri_ptr parsed(
            g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
        if (parsed) {
            if (const char* q = g_uri_get_query(parsed.get())) query = q;
        }
        m_core->handle_streamed_part(call, query, *responder, body_reader(request));
        return;
    }
    call.args_json = read_body(request);
    if (call.args_json.empty()) call.args_json = "{}";
    m_core->handle_call(call, *responder);
}

}  // namespace morvat
