#pragma once

// The wording of argument errors, shared by the commands and the shell's own services so that a
// page sees one style everywhere.
//
// The reader's messages follow the usual JSON-reader phrasing:
//   missing field `angle`
//   invalid type: floating point `10.0`, expected u64
//   invalid value: integer `-5`, expected u64
//   invalid length 9, expected struct UploadPayload with 10 elements
// and the shell wraps them as
//   invalid args `payload` for command `morvat_search`: <message>

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/json_reader.hpp"

namespace morvat {

// The invalid-arguments text for argument `key` of `command`, ending with `reason`.
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view reason);

// Reason: the argument object has no entry `key`.
std::string missing_key_reason(std::string_view command, std::string_view key);

// Reason: the call carried a raw byte body where a JSON value under `key` was expected.
std::string raw_body_reason(std::string_view command, std::string_view key);

// How a value read by the reader is named in a message: "null", "boolean `true`",
// "integer `-5`", "floating point `10.0`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const JsonToken& token);

std::string invalid_type_message(const JsonToken& token, std::string_view expected);
std::string invalid_value_message(const JsonToken& token, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string invalid_length_message(std::size_t length, std::string_view expected);

}  // namespace morvat
