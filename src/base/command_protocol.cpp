#include "base/command_protocol.hpp"

namespace morvat {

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
