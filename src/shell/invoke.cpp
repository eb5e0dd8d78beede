/*
 * Implements the answer-once handle. Every copy of an InvokeResponder shares one State, which
 * holds the command name, the deliver function and an atomic answered flag. Each resolve or reject
 * routes through State::answer, where the flag decides which single caller reaches deliver. When
 * the last copy releases State without an answer, its destructor delivers the rejection itself.
 */
#include "shell/invoke.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

namespace morvat {

struct InvokeResponder::State {
    std::string command;
    Deliver deliver;
    std::atomic<bool> answered{false};

    bool answer(bool ok, std::string json) {
        // exchange sets the flag and returns its old value in one atomic step, so of two racing
        // answers exactly one sees false and delivers.
        if (answered.exchange(true)) return false;
        deliver(ok, std::move(json));
        return true;
    }

    ~State() {
        // Runs when the last responder copy releases the shared state.
        if (!answered.load()) {
            deliver(false, json_string("Command " + command + " was dropped without an answer"));
        }
    }
};

InvokeResponder::InvokeResponder(std::string command, Deliver deliver)
    : m_state(std::make_shared<State>()) {
    m_state->command = std::move(command);
    m_state->deliver = std::move(deliver);
}

bool InvokeResponder::resolve(std::string json) const {
    return m_state->answer(true, std::move(json));
}

bool InvokeResponder::reject(std::string json) const {
    return m_state->answer(false, std::move(json));
}

bool InvokeResponder::reject_text(std::string_view text) const {
    return m_state->answer(false, json_string(text));
}

bool InvokeResponder::answer(CommandAnswer answer) const {
    return m_state->answer(answer.ok, std::move(answer.json));
}

bool InvokeResponder::answered() const { return m_state->answered.load(); }

std::string json_string(std::string_view text) {
    // Error texts may quote page input, which need not be valid UTF-8.
    return to_json_text(nlohmann::json(std::string(text)));
}

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace morvat
