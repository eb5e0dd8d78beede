#include "app/wiring.hpp"

#include "commands/dispatcher.hpp"
#include "config/application_context.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"

namespace morvat {
namespace {

// The shell's body as the commands' JSON source.
class BodySource final : public JsonSource {
public:
    explicit BodySource(BodyReader& body) : m_body(body) {}
    bool read(std::string& out) override { return m_body.next(out); }
    std::optional<std::size_t> remaining_at_most() const override {
        return m_body.remaining_at_most();
    }

private:
    BodyReader& m_body;
};

}  // namespace

Result<ShellSettings> build_shell_settings() {
    return shell_settings_from(
        std::make_shared<const ApplicationContext>(build_application_context()));
}

StreamedCommands application_streamed_commands() {
    StreamedCommands commands;
    commands.accepts = [](std::string_view name) { return reads_streamed_arguments(name); };
    commands.prepare = [](std::string_view name, BodyReader& body) {
        BodySource source(body);
        auto prepared = prepare_command(name, source);
        PreparedAppCommand command;
        if (!prepared) {
            command.answer =
                CommandAnswer{false, json_string("Command " + std::string(name) + " not found")};
        } else {
            command.answer = std::move(prepared->answer);
            command.run = std::move(prepared->run);
        }
        return command;
    };
    return commands;
}

}  // namespace morvat
