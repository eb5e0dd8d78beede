/*
 * Builds the error texts shared by the shell and the commands. Each function concatenates fixed
 * wording around its arguments and touches no state.
 */
#include "base/command_protocol.hpp"

namespace morvat {

std::string command_not_found_text(std::string_view command) {
    constexpr std::string_view plugin_prefix = "plugin:";
    // "plugin:event|emit" becomes "Command emit not found". A "plugin:" name with no '|' keeps the
    // whole name, and "theme" gives "Command theme not found".
    if (command.starts_with(plugin_prefix)) {
        const std::size_t bar = command.find('|');
        if (bar != std::string_view::npos) command = command.substr(bar + 1);
    }
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

// For example, key "payload", command "morvat_search" and reason "r" give "invalid args `payload`
// for command `morvat_search`: r".
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string raw_body_reason(std::string_view command, std::string_view key) {
    std::string text = "expected a value for key ";
    text += key;
    text += " of command ";
    text += command;
    text += ", but the call carried a raw byte body";
    return text;
}

}  // namespace morvat
