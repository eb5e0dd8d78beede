// The window service's questions, answered from GTK's own state. Sizes and positions are physical
// pixels (logical ones times the scale factor).

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {

// Answers "get_all_windows" without looking up a label; otherwise a label with no window, or a
// command not listed here, yields nullopt, while every known command yields a JSON value.
std::optional<nlohmann::json> GtkShell::window_query(std::string_view label,
                                                     std::string_view command,
                                                     const nlohmann::json&) {
    using nlohmann::json;
    if (command == "get_all_windows") {
        json labels = json::array();
        for (const auto& [name, w] : m_windows) labels.push_back(name);
        return labels;
    }
    Window* w = find(label);
    if (w == nullptr) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // A widget without a GdkWindow gives empty state flags, so "is_minimized" and "is_fullscreen"
    // then answer false.
    GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    // Every size and position below is multiplied by this factor, so a 800 by 600 logical size at
    // scale 2 is reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(w->window);
    auto size = [&](int width, int height) {
        return json{{"width", width * scale}, {"height", height * scale}};
    };
    auto position = [&](int x, int y) { return json{{"x", x * scale}, {"y", y * scale}}; };

    if (command == "title")
        return json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (command == "scale_factor") return json(static_cast<double>(scale));
    // The web view's allocation is the page area alone, without the frame that "outer_size"
    // includes.
    if (command == "inner_size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
        return size(a.width, a.height);
    }
    if (command == "outer_size") {
        // Without a GdkWindow there are no frame extents to read, so the size is reported as zero.
        if (gdk == nullptr) return size(0, 0);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return size(frame.width, frame.height);
    }
    if (command == "inner_position") {
        int x = 0, y = 0;
        // Gives the client area's origin in root-window coordinates; without a GdkWindow it stays
        // at 0,0.
        if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
        return position(x, y);
    }
    if (command == "outer_position") {
        if (gdk == nullptr) return position(0, 0);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return position(frame.x, frame.y);
    }
    if (command == "is_maximized") return json(gtk_window_is_maximized(window) == TRUE);
    if (command == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_focused") return json(gtk_window_is_active(window) == TRUE);
    if (command == "is_visible") return json(gtk_widget_is_visible(w->window) == TRUE);
    if (command == "is_resizable") return json(gtk_window_get_resizable(window) == TRUE);
    if (command == "is_decorated") return json(gtk_window_get_decorated(window) == TRUE);
    if (command == "is_closable") return json(gtk_window_get_deletable(window) == TRUE);
    // Maximizable follows resizability, the same test "internal_toggle_maximize" uses before
    // acting.
    if (command == "is_maximizable") return json(gtk_window_get_resizable(window) == TRUE);
    if (command == "is_minimizable" || command == "is_enabled") return json(true);
    // A window that is not resizable is left unchanged, and the answer is null either way.
    if (command == "internal_toggle_maximize") {
        if (gtk_window_get_resizable(window)) {
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
        }
        return json(nullptr);
    }
    return std::nullopt;
}

}  // namespace morvat
