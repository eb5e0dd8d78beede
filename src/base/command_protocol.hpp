#pragma once

// What the window shell and the application's own commands share about a page command: the answer
// a command handler gives, and the wording of argument errors, used by the shell's services, the
// plugins and the application's commands alike, so that a page sees one style everywhere:
//
//   invalid args `payload` for command `morvat_search`: <reason>
//   invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing
//   required key target
//
// Plain values and pure text builders: any thread.

#include <string>
#include <string_view>

namespace morvat {

// One answer to a page call. `json` is compact JSON text: the value to resolve the call with
// (ok), or the JSON value to reject it with (a command's error text as a JSON string).
struct CommandAnswer {
    bool ok = false;
    std::string json;

    bool operator==(const CommandAnswer&) const = default;
};

// The invalid-arguments text for argument `key` of `command`, ending with `reason`.
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view reason);

// Reason: the argument object has no entry `key`.
std::string missing_key_reason(std::string_view command, std::string_view key);

// Reason: the call carried a raw byte body where a JSON value under `key` was expected.
std::string raw_body_reason(std::string_view command, std::string_view key);

}  // namespace morvat
