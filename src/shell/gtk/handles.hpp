#pragma once

// Owning handles for the GLib, GTK, libsoup and WebKit objects of the GTK backend: every object
// the backend creates or is given is held by one of these, never freed by hand. Private to the
// backend (never in public headers). Main thread only, like the objects themselves.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/handle.hpp"

namespace morvat {

template <class T>
void take_gobject(T* object) {
    g_object_ref(object);
}

template <class T>
void release_gobject(T* object) {
    g_object_unref(object);
}

// Holds references to a GObject: `g_object_ptr<T>(p)` adopts one the caller owns,
// `g_object_ptr<T>::share(p)` takes one of its own. Not for floating references (widgets before
// they are added to a container): those belong to the container that sinks them.
template <class T>
using g_object_ptr = counted_handle<T, &take_gobject<T>, &release_gobject<T>>;

// Frees the texts of a list of texts, then the list.
inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }

using g_error_ptr = handle<GError, &g_error_free>;
using g_char_ptr = handle<gchar, &g_free>;
using g_list_ptr = handle<GList, &g_list_free>;  // the list only; the items are not owned
using g_string_list_ptr = handle<GSList, &free_string_list>;
using g_bytes_ptr = handle<GBytes, &g_bytes_unref>;
using g_uri_ptr = handle<GUri, &g_uri_unref>;
using soup_headers_ptr = handle<SoupMessageHeaders, &soup_message_headers_unref>;
using webkit_user_script_ptr = handle<WebKitUserScript, &webkit_user_script_unref>;
using webkit_application_info_ptr = handle<WebKitApplicationInfo, &webkit_application_info_unref>;

// A signal's user data owned by the connection: freed when the handler is disconnected, whether
// by the object going away (however it goes) or by hand. `handler` receives `Data*`.
template <class Data>
gulong connect_owned(gpointer instance, const char* signal, GCallback handler,
                     std::unique_ptr<Data> data) {
    return g_signal_connect_data(
        instance, signal, handler, data.release(),
        [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, GConnectFlags{});
}

}  // namespace morvat
