/*
 * Builds the shell settings from an ApplicationContext shared as a const pointer. It also wires
 * streamed commands: reads_streamed_arguments picks the command names, and prepare_command turns
 * each streamed body into a PreparedCommand.
 */
#include "app/wiring.hpp"

#include "commands/dispatcher.hpp"
#include "config/application_context.hpp"
#include "shell/context.hpp"

namespace morvat {

Result<ShellSettings> build_shell_settings() {
    return shell_settings_from(
        std::make_shared<const ApplicationContext>(build_application_context()));
}

StreamedCommands application_streamed_commands() {
    StreamedCommands commands;
    commands.accepts = reads_streamed_arguments;
    commands.prepare = [](std::string_view name, TextSource& args) {
        return prepare_command(name, args);
    };
    return commands;
}

}  // namespace morvat
