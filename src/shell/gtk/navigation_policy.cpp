// What a page may open. The app's own pages open in their window; any other address is kept out
// of it, and a link the user followed opens outside, in the system's default application, when
// the opener's URL scope allows it. Pages never open windows of their own.

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {

void GtkShell::open_externally(const std::string& uri) {
    // Links that leave the app's pages open in the system's default application, within the
    // opener's URL scope; everything else is dropped.
    const auto& allowed = m_core->settings().opener_url_allowed;
    if (!allowed || !allowed(uri)) return;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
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

}  // namespace morvat
