// The GTK 3 / WebKitGTK 4.1 backend: the windows, the two URI schemes (pages and page calls), event
// delivery into the pages and the event loop.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "shell/backend_run.hpp"
#include "shell/gtk/handles.hpp"

namespace morvat {
namespace {

constexpr const char* page_scheme = "morvat";
constexpr const char* page_origin = "morvat://localhost";
constexpr const char* ipc_scheme = "ipc";

// The command line as the process got it (the application itself reads none of it; the
// automation switch of test builds and the restart do).
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) args.push_back(current);
    return args;
}

// Only test builds can be driven, and only when started for it.
bool automation_requested() {
    if constexpr (build_settings::automation) {
        for (const auto& arg : own_command_line()) {
            if (arg == "--automation") return true;
        }
    }
    return false;
}

struct MainTask {
    std::function<void()> run;
};

// The idle source owns its task: it is freed when the source goes, whether it ran or not.
gboolean run_main_task(gpointer data) {
    auto* task = static_cast<MainTask*>(data);
    try {
        task->run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvat: a main-thread task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "morvat: a main-thread task failed\n");
    }
    return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

// Bytes that own their text without copying it again: the text goes when the last reference to
// the bytes does.
g_bytes_ptr bytes_owning(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    const char* data = owned->data();
    const gsize size = owned->size();
    return g_bytes_ptr(g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned.release()));
}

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

struct Window {
    std::string label;
    GtkWidget* window = nullptr;    // owned by GTK (toplevel)
    WebKitWebView* view = nullptr;  // owned by the window
};

class GtkShell final : public ShellBackend {
public:
    explicit GtkShell(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}

    Result<void> run(const std::function<void()>& run_setup);

    void post_to_main(std::function<void()> task) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task,
                        std::make_unique<MainTask>(MainTask{std::move(task)}).release(),
                        free_main_task);
    }

    void evaluate_script(std::string_view label, const std::string& script) override {
        if (Window* w = find(label)) {
            webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    void close_all_windows() override {
        std::vector<GtkWidget*> windows;
        for (auto& [label, w] : m_windows) windows.push_back(w.window);
        for (GtkWidget* w : windows) gtk_widget_destroy(w);
    }

    std::optional<nlohmann::json> window_query(std::string_view label, std::string_view command,
                                               const nlohmann::json& args) override;

private:
    Window* find(std::string_view label) {
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : &it->second;
    }
    Window* find_by_view(WebKitWebView* view) {
        for (auto& [label, w] : m_windows) {
            if (w.view == view) return &w;
        }
        return nullptr;
    }

    void create_window(const WindowSettings& settings);
    void serve_page(WebKitURISchemeRequest* request);
    void serve_call(WebKitURISchemeRequest* request);
    void open_externally(const std::string& uri);

    static void on_page_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve_page(request);
    }
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve_call(request);
    }
    static void on_window_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_view_close(WebKitWebView* view, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session,
                                                    gpointer self);

    std::shared_ptr<ShellCore> m_core;
    g_object_ptr<WebKitWebContext> m_context;  // while the event loop runs
    std::map<std::string, Window> m_windows;
    bool m_automation = false;
};

Result<void> GtkShell::run(const std::function<void()>& run_setup) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    m_automation = automation_requested();

    // Ephemeral: the pages keep nothing between starts, so the web view writes no files of its own.
    m_context.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(m_context.get(), page_scheme, on_page_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_context.get(), ipc_scheme, on_ipc_request, this,
                                           nullptr);
    if (m_automation) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }

    m_core->attach(this);
    for (const auto& window : m_core->settings().windows) create_window(window);
    run_setup();
    if (!m_windows.empty()) gtk_main();

    m_core->detach();
    m_context.reset();
    return {};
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

void GtkShell::open_externally(const std::string& uri) {
    // Links that leave the app's pages open in the system's default application, within the
    // opener's URL scope; everything else is dropped.
    const auto& allowed = m_core->settings().opener_url_allowed;
    if (!allowed || !allowed(uri)) return;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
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
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (Window* w = self->find_by_view(view)) self->m_core->document_changed(w->label);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(target);
    bool own_page = uri.starts_with(std::string(page_origin) + "/") || uri == page_origin ||
                    uri == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (!own_page && webkit_navigation_action_is_user_gesture(action)) self->open_externally(uri);
    return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    if (target != nullptr && webkit_navigation_action_is_user_gesture(action)) {
        self->open_externally(webkit_uri_request_get_uri(target));
    }
    return nullptr;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    webkit_application_info_ptr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->m_core->settings().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->m_core->settings().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->m_windows.empty()) return nullptr;
    return self->m_windows.begin()->second.view;
}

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
    GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    int scale = gtk_widget_get_scale_factor(w->window);
    auto size = [&](int width, int height) {
        return json{{"width", width * scale}, {"height", height * scale}};
    };
    auto position = [&](int x, int y) { return json{{"x", x * scale}, {"y", y * scale}}; };

    if (command == "title")
        return json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (command == "scale_factor") return json(static_cast<double>(scale));
    if (command == "inner_size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
        return size(a.width, a.height);
    }
    if (command == "outer_size") {
        if (gdk == nullptr) return size(0, 0);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return size(frame.width, frame.height);
    }
    if (command == "inner_position") {
        int x = 0, y = 0;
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
    if (command == "is_maximizable") return json(gtk_window_get_resizable(window) == TRUE);
    if (command == "is_minimizable" || command == "is_enabled") return json(true);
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

// The executable as it was when the event loop started. An update replaces the file while the
// application runs; /proc/self/exe then names the old, deleted file, and the restart must start
// the new one at the original path.
const std::string& executable_at_start() {
    static const std::string path = [] {
        g_char_ptr exe(g_file_read_link("/proc/self/exe", nullptr));
        return exe ? std::string(exe.get()) : std::string();
    }();
    return path;
}

}  // namespace

Result<void> run_platform_event_loop(const std::shared_ptr<ShellCore>& core,
                                     const std::function<void()>& run_setup) {
    executable_at_start();
    GtkShell shell(core);
    return shell.run(run_setup);
}

void restart_process() {
    std::vector<std::string> args = own_command_line();
    const std::string& exe = executable_at_start();
    if (args.empty() || exe.empty()) return;
    args[0] = exe;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                  nullptr);
}

}  // namespace morvat
