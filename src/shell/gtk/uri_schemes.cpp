// The web context's two schemes: morvat://localhost/ serves the embedded pages, ipc:// carries the
// page calls (command_transport.cpp). Both answer through finish_request.

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {
namespace {

// Bytes that own their text without copying it again: the text goes when the last reference to
// the bytes does.
g_bytes_ptr bytes_owning(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    const char* data = owned->data();
    const gsize size = owned->size();
    return g_bytes_ptr(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned.release()));
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type,
                    std::string body, bool cors) {
    const auto length = static_cast<gint64>(body.size());
    g_bytes_ptr bytes = bytes_owning(std::move(body));
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    g_object_ptr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // The content type also goes into the headers: without it page scripts see none.
    soup_headers_ptr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_replace(headers.get(), "Content-Type", content_type);
    if (cors) {
        soup_message_headers_replace(headers.get(), "Access-Control-Allow-Origin", page_origin);
        soup_message_headers_replace(headers.get(), "Access-Control-Allow-Methods",
                                     "POST, OPTIONS");
        soup_message_headers_replace(headers.get(), "Access-Control-Allow-Headers", "Content-Type");
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::register_uri_schemes() {
    webkit_web_context_register_uri_scheme(m_context.get(), page_scheme, on_page_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_context.get(), ipc_scheme, on_ipc_request, this,
                                           nullptr);
}

void GtkShell::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_page(request);
}

void GtkShell::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_call(request);
}

void GtkShell::serve_page(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_uri_ptr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    std::string host;
    std::string path;
    if (parsed) {
        if (const char* h = g_uri_get_host(parsed.get())) host = h;
        path = g_uri_get_path(parsed.get());
    }
    std::optional<PageResponse> asset;
    const auto& resolve = m_core->settings().resolve_asset;
    if (host == "localhost" && resolve) asset = resolve(path);
    if (!asset) {
        finish_request(request, 404, "text/plain", "not found", false);
        return;
    }
    finish_request(request, 200, asset->content_type.c_str(), std::move(asset->bytes), false);
}

}  // namespace morvat
