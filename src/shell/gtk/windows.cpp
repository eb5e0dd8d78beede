// The windows: each a GTK toplevel holding one web view on the shared web context, with the page
// bridge injected before any page script. The event loop ends when the last window is gone.

#include <cstdio>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {
namespace {

// Started from a terminal, the program holds it until the window closes, and on a hidden virtual
// display the window cannot be seen at all: one line, once the first page is up, says where the
// window is and how to end the program.
void announce_open_window(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    const char* display = gdk_display_get_name(gtk_widget_get_display(GTK_WIDGET(window)));
    std::printf("%s: the window is open on display %s; close it or press Ctrl+C to quit\n",
                title != nullptr ? title : "window", display != nullptr ? display : "(unknown)");
    std::fflush(stdout);
}

}  // namespace

Window* GtkShell::find(std::string_view label) {
    auto it = m_windows.find(std::string(label));
    return it == m_windows.end() ? nullptr : &it->second;
}

Window* GtkShell::find_by_view(WebKitWebView* view) {
    for (auto& [label, w] : m_windows) {
        if (w.view == view) return &w;
    }
    return nullptr;
}

void GtkShell::create_window(const WindowSettings& settings) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
    if (settings.min_width || settings.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = settings.min_width.value_or(0);
        geometry.min_height = settings.min_height.value_or(0);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(window),
                            settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

    const ShellSettings& shell = m_core->settings();
    if (!shell.icon_rgba.empty() && shell.icon_width > 0 && shell.icon_height > 0 &&
        shell.icon_rgba.size() == static_cast<size_t>(shell.icon_width) * shell.icon_height * 4) {
        g_bytes_ptr pixels(g_bytes_new_static(shell.icon_rgba.data(), shell.icon_rgba.size()));
        g_object_ptr<GdkPixbuf> icon(
            gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, shell.icon_width,
                                      shell.icon_height, shell.icon_width * 4));
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }

    g_object_ptr<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
    std::string init = m_core->page_init_script();
    webkit_user_script_ptr script(
        webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(scripts.get(), script.get());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", scripts.get(),
        "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr));
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    // The pages are flat documents (forms, tables, a line chart): drawn without GPU compositing
    // they start about twice as fast and the web process needs less than half the memory.
    webkit_settings_set_hardware_acceleration_policy(view_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    m_windows[settings.label] = Window{settings.label, window, view};

    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);

    std::string url = settings.url;
    if (url.find("://") == std::string::npos) {
        url = std::string(page_origin) + (url.starts_with("/") ? "" : "/") + url;
    }
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
}

void GtkShell::close_all_windows() {
    std::vector<GtkWidget*> windows;
    for (auto& [label, w] : m_windows) windows.push_back(w.window);
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
}

void GtkShell::on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::erase_if(self->m_windows,
                  [&](const auto& entry) { return entry.second.window == widget; });
    if (self->m_windows.empty()) gtk_main_quit();
}

gboolean GtkShell::on_view_close(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (Window* w = self->find_by_view(view)) gtk_widget_destroy(w->window);
    return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (event == WEBKIT_LOAD_FINISHED && !self->m_announced) {
        self->m_announced = true;
        announce_open_window(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (Window* w = self->find_by_view(view)) self->m_core->document_changed(w->label);
}

}  // namespace morvat
