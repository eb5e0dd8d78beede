#pragma once

// The GTK 3 / WebKitGTK 4.1 backend's own declarations, shared by its files and by nothing else.
// Everything here lives on the main thread, from the start of the event loop to its end, unless
// a member says otherwise.
//
//   gtk_shell.cpp          the event loop, main-thread tasks, scripts into the pages
//   windows.cpp            creating the windows and their web views, closing them
//   uri_schemes.cpp        both URI schemes registered; the pages served from morvat://localhost/
//   command_transport.cpp  page calls carried as POSTs to ipc://localhost/<command>
//   navigation_policy.cpp  what a page may open, in the window or outside it
//   automation.cpp         WebDriver sessions (test builds started for them only)
//   window_queries.cpp     the window service's questions about a window
//   restart.cpp            starting the executable again
//
// Beside them: handles.hpp (owning handles for the backend's C objects), and the dialog and
// opener services (dialog.cpp, opener.cpp).

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/core.hpp"
#include "shell/gtk/handles.hpp"

namespace morvat {

inline constexpr const char* page_scheme = "morvat";
inline constexpr const char* page_origin = "morvat://localhost";
inline constexpr const char* ipc_scheme = "ipc";

// The executable's path as it was when first asked (call it before the event loop starts).
const std::string& executable_at_start();

// Answers a scheme request with `status`, `content_type` (also as a header) and `body`; `cors`
// adds the headers that let the app's pages read the answer of another scheme.
void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type,
                    std::string body, bool cors);

struct Window {
    std::string label;
    GtkWidget* window = nullptr;    // owned by GTK (toplevel)
    WebKitWebView* view = nullptr;  // owned by the window
};

class GtkShell final : public ShellBackend {
public:
    explicit GtkShell(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}

    // Creates the windows, runs the setup hooks and the event loop until the last window closes.
    Result<void> run(const std::function<void()>& run_setup);

    void post_to_main(std::function<void()> task) override;  // any thread
    void evaluate_script(std::string_view label, const std::string& script) override;
    void close_all_windows() override;
    std::optional<nlohmann::json> window_query(std::string_view label, std::string_view command,
                                               const nlohmann::json& args) override;

private:
    Window* find(std::string_view label);
    Window* find_by_view(WebKitWebView* view);

    void register_uri_schemes();
    void create_window(const WindowSettings& settings);
    void serve_page(WebKitURISchemeRequest* request);
    void serve_call(WebKitURISchemeRequest* request);
    // serve_call's steps: the call routed, once `responder` is made; a failure answered through
    // it (or straight, before there is one).
    void route_call(WebKitURISchemeRequest* request, std::optional<InvokeResponder>& responder);
    static void refuse_call(WebKitURISchemeRequest* request,
                            const std::optional<InvokeResponder>& responder,
                            std::string_view reason);
    void open_externally(const std::string& uri);
    void allow_automation();

    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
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
    bool m_announced = false;  // the line saying where the window is has been written
};

}  // namespace morvat
