#pragma once

// Plugins extend the shell with commands named "plugin:<name>|<command>", a setup hook and a
// page-initialisation script. The shell's own services (dialog, opener, process) are plugins too.

#include <functional>
#include <string>
#include <string_view>

#include "shell/invoke.hpp"

namespace morvat {

class ShellHandle;

// Called on the main thread for a call that passed the permission check. `command` is the bare
// command name (the part after "|"). The handler must not block the main thread: long work goes to
// a thread of its own and answers through a copy of `responder` later. Returns false when the
// plugin has no such command; the shell then answers "Command <command> not found".
using PluginInvokeHandler =
    std::function<bool(ShellHandle& app, const InvokeRequest& request, std::string_view command,
                       InvokeResponder responder)>;

// Runs once on the main thread after the window exists, in the order the builder received it.
using SetupHook = std::function<void(ShellHandle& app)>;

struct Plugin {
    std::string name;            // "dialog" serves "plugin:dialog|..."
    PluginInvokeHandler invoke;  // may be empty: every command is then not found
    SetupHook setup;             // may be empty
    std::string init_script;     // JavaScript run in the top frame of every page at document start,
                                 // after the shell's bridge script; may be empty
};

}  // namespace morvat
