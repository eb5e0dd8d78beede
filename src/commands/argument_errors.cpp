/*
 * Turns a token that the JSON reader produced into the fixed wording of argument errors.
 * describe_unexpected names the token, and each message builder wraps that name, a field name or a
 * length in its own phrase.
 */
#include "commands/argument_errors.hpp"

#include "commands/json_writer.hpp"
#include "commands/quoted_text.hpp"

namespace morvat {

std::string describe_unexpected(const JsonToken& token) {
    switch (token.kind) {
        case JsonKind::null:
            return "null";
        case JsonKind::boolean:
            return token.boolean ? "boolean `true`" : "boolean `false`";
        case JsonKind::number:
            // Integers are quoted from the literal as written, so `-5` stays `-5` even when it
            // does not fit 64 bits. Other numbers are reformatted from the parsed double by
            // format_json_double.
            if (token.number.is_integer)
                return "integer `" + std::string(token.number.literal) + "`";
            return "floating point `" + format_json_double(token.number.value) + "`";
        case JsonKind::string:
            return "string " + quote_text(token.text);
        case JsonKind::array:
            return "sequence";
        case JsonKind::object:
            return "map";
    }
    // Reached only when `kind` holds a value that is none of the listed enumerators.
    return "value";
}

std::string invalid_type_message(const JsonToken& token, std::string_view expected) {
    return "invalid type: " + describe_unexpected(token) + ", expected " + std::string(expected);
}

std::string invalid_value_message(const JsonToken& token, std::string_view expected) {
    return "invalid value: " + describe_unexpected(token) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace morvat
