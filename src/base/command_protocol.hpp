#pragma once

// The wording of a page command's argument errors, shared by the window shell's services, the
// plugins and the application's own commands, so that a page sees one style everywhere:
//
//   invalid args `payload` for command `morvat_search`: <reason>
//   invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing
//   required key target
//
// Pure text builders: any thread.

#include <string>
#include <string_view>

namespace morvat {

// The invalid-arguments text for argument `key` of `command`, ending with `reason`.
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view reason);

// Reason: the argument object has no entry `key`.
std::string missing_key_reason(std::string_view command, std::string_view key);

// Reason: the call carried a raw byte body where a JSON value under `key` was expected.
std::string raw_body_reason(std::string_view command, std::string_view key);

}  // namespace morvat
