#pragma once

// The shell's services for the pages, added by the application to its builder like any plugin.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/services/updater/updater.hpp"

namespace morvat {

// "dialog": ask, confirm, message (native message boxes) and open, save (file choosers).
// Boxes are modal to the calling window; the call is answered when the user closes the box.
Plugin dialog_plugin();

// "opener": open_url (only URLs inside the configured URL scope; anything else is refused with
// "Not allowed to open url <url>") and reveal_item_in_dir. Opens with the system's default
// application.
Plugin opener_plugin();

// "process": restart (closes the windows and starts the executable anew once the event loop has
// ended).
Plugin process_plugin();

struct UpdaterServiceOptions {
    // Endpoints, public key (when not taken from the application) and limits. Its running version
    // is always the shell's (ShellHandle::version()), set at the first call.
    updater::UpdaterConfig config;
    std::filesystem::path executable;  // what an install replaces; empty: installing fails
    // Take the endpoints and the key from the application's updater settings
    // (ShellHandle::updater_settings()) at the first call; values already in `config` win.
    bool settings_from_application = false;
};

// The options for the running program: the application's updater settings, and its own
// executable, resolved now (call at start-up, before an update can replace the file).
UpdaterServiceOptions updater_service_options();

// "updater": check (answers {rid, available, currentVersion, version, date, body, rawJson}; rid is
// null when nothing is available; with no update address it answers that nothing is available
// without asking anyone, and says once on standard error that update checks are off),
// download {rid, onEvent} (fetches and verifies the package,
// keeping it for install), install {rid} and download_and_install {rid, onEvent}, all answering
// null. onEvent is a channel that receives {"event":"Started","data":{"contentLength"}},
// {"event":"Progress","data":{"chunkLength"}} per chunk and {"event":"Finished"}. Nothing is
// installed unless the package's signature verifies with the configured key. Network and disk
// work runs on the service's own thread, one call at a time.
Plugin updater_plugin(UpdaterServiceOptions options);

}  // namespace morvat
