#pragma once

// One command call of a page and the means to answer it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_protocol.hpp"

namespace morvat {

// A page's call as the shell received it. Texts are UTF-8.
struct InvokeRequest {
    std::string command;  // the full name as sent: "morvat_search", "plugin:dialog|ask"
    // The raw JSON text of the argument object ("{}" when the page sent none).
    std::string args_json;
    std::string window_label;   // label of the calling window ("main")
    std::string origin;         // origin of the calling page as the web view reports it
    bool local_origin = false;  // true when `origin` is the app's own page origin
};

// Answers one call exactly once. A cheap, copyable handle over shared state: the first resolve or
// reject wins and later ones are ignored (they return false). Callable from any thread; the answer
// reaches the page on the main thread. When the last copy goes away unanswered, the call is
// rejected with "Command <name> was dropped without an answer", so a page promise never hangs.
class InvokeResponder {
public:
    // `deliver(ok, json)` sends the answer; it is called at most once, on the thread that answers.
    using Deliver = std::function<void(bool ok, std::string json)>;

    InvokeResponder(std::string command, Deliver deliver);

    bool resolve(std::string json) const;           // `json`: compact JSON text of the value
    bool reject(std::string json) const;            // `json`: JSON text of the rejection value
    bool reject_text(std::string_view text) const;  // rejects with `text` as a JSON string
    bool answer(CommandAnswer answer) const;        // resolves or rejects, as `answer` says
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Builds the JSON string literal for `text` (quotes and escapes included).
std::string json_string(std::string_view text);

// The compact JSON text of `value`, as answers and page scripts carry it; invalid UTF-8 in its
// texts is replaced rather than thrown on.
std::string to_json_text(const nlohmann::json& value);

}  // namespace morvat
