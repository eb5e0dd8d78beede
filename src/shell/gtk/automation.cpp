// WebDriver sessions, for a shell whose settings allow automation (test builds started for it);
// a session drives the first window.

#include <cstdio>

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {

// The shell passes itself as the signal's data, and each later session handler receives it the
// same way.
void GtkShell::allow_automation() {
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    webkit_application_info_ptr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->m_core->settings().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that sscanf cannot read stay 0, so "2.1" gives 2.1.0 and "2.1.3-beta" gives 2.1.3.
    std::sscanf(self->m_core->settings().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The session drives the first entry of `m_windows`. With no windows it gets no view.
    if (self->m_windows.empty()) return nullptr;
    return self->m_windows.begin()->second.view;
}

}  // namespace morvat
