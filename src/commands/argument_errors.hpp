#pragma once

// How the JSON reader's faults are worded in argument errors. The wrapping text around them
// (invalid_arguments_text and its reasons) is the command protocol's, in base.
//
// The reader's messages follow the usual JSON-reader phrasing:
//   missing field `angle`
//   invalid type: floating point `10.0`, expected u64
//   invalid value: integer `-5`, expected u64
//   invalid length 9, expected struct UploadPayload with 10 elements
// and every argument error wraps them as
//   invalid args `payload` for command `morvat_search`: <message>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/command_protocol.hpp"
#include "commands/json_reader.hpp"

namespace morvat {

// How a value read by the reader is named in a message: "null", "boolean `true`",
// "integer `-5`", "floating point `10.0`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const JsonToken& token);

std::string invalid_type_message(const JsonToken& token, std::string_view expected);
std::string invalid_value_message(const JsonToken& token, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string invalid_length_message(std::size_t length, std::string_view expected);

}  // namespace morvat
