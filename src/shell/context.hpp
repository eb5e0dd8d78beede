#pragma once

// The shell's settings taken from the application's build-time configuration.

#include <memory>

#include "config/application_context.hpp"
#include "shell/builder.hpp"

namespace morvat {

// The windows to create (those with `create` set), names and version, the page serving rules over
// the embedded assets, the permission tables with the opener's URL scope, the default window icon
// and the updater's settings. The serving and permission rules keep `context` alive.
ShellSettings shell_settings_from(std::shared_ptr<const ApplicationContext> context);

}  // namespace morvat
