#pragma once

// The shell's services for the pages, added by the application to its builder like any plugin.

#include "shell/plugin.hpp"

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

}  // namespace morvat
