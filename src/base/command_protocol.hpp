#pragma once

// What the window shell and the application's own commands share about a page command: the answer
// a command handler gives, the argument text as it arrives, a command prepared from it, and the
// wording of the answers both sides give, so that a page sees one style everywhere:
//
//   invalid args `payload` for command `morvat_search`: <reason>
//   invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing
//   required key target
//   Command theme not found
//
// Plain values and pure text builders: any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"

namespace morvat {

// One answer to a page call. `json` is compact JSON text: the value to resolve the call with
// (ok), or the JSON value to reject it with (a command's error text as a JSON string).
struct CommandAnswer {
    bool ok = false;
    std::string json;

    bool operator==(const CommandAnswer&) const = default;
};

// A text that arrives in pieces: the body of a page call read while it streams in. Its reader
// calls it from one thread (the one it reads on), and only once it has used up what it was
// handed so far.
class TextSource {
public:
    virtual ~TextSource() = default;
    // Appends the next piece of the text to `out`, waiting for it, and returns true (an empty
    // piece is allowed); returns false, appending nothing, once the text has ended or will not
    // go on (the call was given up).
    virtual bool read(std::string& out) = 0;
    // At most how many bytes of the text are still to come, when the sender said so. Only a hint
    // for reserving memory: it may lower what is reserved, never raise it, and a wrong hint never
    // gives a wrong value.
    virtual std::optional<std::size_t> remaining_at_most() const { return std::nullopt; }
};

// An application command whose arguments have been read: either its answer is decided already
// (the arguments were refused), or `run` does the command's work and gives its answer. `run`
// never throws and is called at most once, on the thread the commands run on.
struct PreparedCommand {
    std::optional<CommandAnswer> answer;
    std::function<CommandAnswer(const ApplicationHandle& app)> run;
};

// "Command <name> not found": the answer to a command that nothing serves. For a "plugin:" name
// the bare command (the part after "|"), for any other name the name itself.
std::string command_not_found_text(std::string_view command);

// The invalid-arguments text for argument `key` of `command`, ending with `reason`.
std::string invalid_arguments_text(std::string_view command, std::string_view key,
                                   std::string_view reason);

// Reason: the argument object has no entry `key`.
std::string missing_key_reason(std::string_view command, std::string_view key);

// Reason: the call carried a raw byte body where a JSON value under `key` was expected.
std::string raw_body_reason(std::string_view command, std::string_view key);

}  // namespace morvat
