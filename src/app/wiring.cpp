#include "app/wiring.hpp"

#include "config/application_context.hpp"
#include "shell/context.hpp"

namespace morvat {

Result<ShellSettings> build_shell_settings() {
    return shell_settings_from(std::make_shared<const ApplicationContext>(build_application_context()));
}

}  // namespace morvat
