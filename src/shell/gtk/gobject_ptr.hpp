#pragma once

// RAII for GLib objects used by the GTK backend (never in public headers).

#include <glib-object.h>

#include "base/handle.hpp"

namespace morvat {

template <class T>
void release_gobject(T* object) {
    g_object_unref(object);
}

// Owns one reference to a GObject.
template <class T>
using g_object_ptr = handle<T, &release_gobject<T>>;

using g_error_ptr = handle<GError, &g_error_free>;
using g_char_ptr = handle<gchar, &g_free>;

// Takes an extra reference to a borrowed object.
template <class T>
g_object_ptr<T> g_object_ref_ptr(T* object) {
    return g_object_ptr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace morvat
