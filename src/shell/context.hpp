#pragma once

// The shell's settings taken from the application's build-time configuration.

#include <memory>

#include "config/application_context.hpp"
#include "shell/builder.hpp"

namespace morvat {

// The windows to create (those with `create` set), names and version, the page serving rules over
// the embedded assets, the permission tables with the opener's URL scope, and the default window
// icon. The settings keep `context` alive and hand it to services through AppHandle::context().
ShellSettings shell_settings_from(std::shared_ptr<const ApplicationContext> context);

}  // namespace morvat
