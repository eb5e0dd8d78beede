#include "app/wiring.hpp"

#include "commands/dispatcher.hpp"
#include "config/application_context.hpp"
#include "shell/context.hpp"

namespace morvat {

Result<ShellSettings> build_shell_settings() {
    return shell_settings_from(std::make_shared<const ApplicationContext>(build_application_context()));
}

AppCommandHandler application_command_handler() {
    return [](std::string_view name, std::string_view args_json,
              const ApplicationHandle& app) -> std::optional<AppCommandAnswer> {
        auto answer = dispatch_command(name, args_json, app);
        if (!answer) return std::nullopt;
        return AppCommandAnswer{answer->ok, std::move(answer->json)};
    };
}

}  // namespace morvat
