#include "shell/services.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {

Plugin process_plugin() {
    Plugin plugin;
    plugin.name = "process";
    plugin.invoke = [](ShellHandle& app, const InvokeRequest&, std::string_view command,
                       InvokeResponder responder) {
        if (command != "restart") return false;
        // Answered first: the page may still be listening when the window goes away.
        responder.resolve("null");
        app.request_restart();
        return true;
    };
    return plugin;
}

}  // namespace morvat
