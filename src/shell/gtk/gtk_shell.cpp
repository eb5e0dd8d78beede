// The GTK 3 / WebKitGTK 4.1 backend's event loop: the web context, the windows, the setup hooks
// and gtk_main; tasks posted to the main thread and scripts sent to the pages. The backend's other
// files are listed in gtk_shell.hpp.

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "shell/backend_run.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/stall_recorder.hpp"

namespace morvat {
namespace {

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

}  // namespace

Result<void> GtkShell::run(const std::function<void()>& run_setup) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return make_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    m_automation = m_core->settings().automation;
    if (m_automation && !m_core->settings().main_loop_stalls.empty())
        start_stall_recorder(m_core->settings().main_loop_stalls);

    // Ephemeral: the pages keep nothing between starts, so the web view writes no files of its own.
    m_context.reset(webkit_web_context_new_ephemeral());
    register_uri_schemes();
    if (m_automation) allow_automation();

    m_core->attach(this);
    for (const auto& window : m_core->settings().windows) create_window(window);
    run_setup();
    if (!m_windows.empty()) gtk_main();

    m_core->detach();
    m_context.reset();
    return {};
}

void GtkShell::post_to_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task,
                    std::make_unique<MainTask>(MainTask{std::move(task)}).release(),
                    free_main_task);
}

void GtkShell::evaluate_script(std::string_view label, const std::string& script) {
    if (Window* w = find(label)) {
        webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

Result<void> run_platform_event_loop(const std::shared_ptr<ShellCore>& core,
                                     const std::function<void()>& run_setup) {
    executable_at_start();
    GtkShell shell(core);
    return shell.run(run_setup);
}

}  // namespace morvat
