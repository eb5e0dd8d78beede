#include "commands/dispatcher.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/fetch.hpp"
#include "commands/json_writer.hpp"
#include "commands/search.hpp"
#include "commands/serialize.hpp"
#include "commands/upload_payload.hpp"

namespace morvat {
namespace {

enum class Command { search, latest_results, evaluations, evaluation_history, evaluation_count };

constexpr std::pair<std::string_view, Command> command_names[] = {
    {"morvat_search", Command::search},
    {"fetch_latest_results", Command::latest_results},
    {"fetch_evaluations", Command::evaluations},
    {"fetch_evaluation_and_results_history", Command::evaluation_history},
    {"fetch_count_of_evaluations", Command::evaluation_count},
};

std::optional<Command> match_command(std::string_view name) noexcept {
    for (const auto& [known, command] : command_names) {
        if (name == known) return command;
    }
    return std::nullopt;
}

CommandAnswer reject(std::string_view text) {
    CommandAnswer answer;
    append_json_string(answer.json, text);
    return answer;
}

CommandAnswer resolve(JsonWriter&& writer) { return {true, std::move(writer).text()}; }

template <class T, class Encode>
CommandAnswer answer(Result<T>&& result, Encode encode) {
    if (!result) return reject(result.error());
    JsonWriter writer;
    encode(writer, *result);
    return resolve(std::move(writer));
}

CommandAnswer run(Command command, std::string_view name, std::string_view args_json,
                  const ApplicationHandle& app) {
    switch (command) {
        case Command::search: {
            auto payload = extract_upload_payload(args_json);
            if (!payload) return reject(payload.error());
            return answer(morvat_search(std::move(*payload), app),
                          [](JsonWriter& w, const std::string& text) { w.string_value(text); });
        }
        case Command::latest_results: {
            auto args = extract_int64_arguments(name, args_json, {"limit", "offset"});
            if (!args) return reject(args.error());
            return answer(fetch_latest_results((*args)[0], (*args)[1], app),
                          [](JsonWriter& w, const std::optional<LatestResults>& latest) {
                              if (latest)
                                  serialize_latest_results(w, *latest);
                              else
                                  w.null_value();
                          });
        }
        case Command::evaluations: {
            auto args = extract_int64_arguments(name, args_json, {"limit", "offset"});
            if (!args) return reject(args.error());
            return answer(fetch_evaluations((*args)[0], (*args)[1], app),
                          [](JsonWriter& w, const std::vector<EvaluationSummary>& list) {
                              w.begin_array();
                              for (const auto& summary : list)
                                  serialize_evaluation_summary(w, summary);
                              w.end_array();
                          });
        }
        case Command::evaluation_history: {
            auto args =
                extract_int64_arguments(name, args_json, {"evaluationId", "limit", "offset"});
            if (!args) return reject(args.error());
            return answer(
                fetch_evaluation_and_results_history((*args)[0], (*args)[1], (*args)[2], app),
                [](JsonWriter& w, const EvaluationResults& results) {
                    serialize_evaluation_results(w, results);
                });
        }
        case Command::evaluation_count:
            return answer(fetch_count_of_evaluations(app),
                          [](JsonWriter& w, std::int64_t count) { w.int_value(count); });
    }
    return reject("unknown command");
}

}  // namespace

std::optional<CommandAnswer> dispatch_command(std::string_view name, std::string_view args_json,
                                              const ApplicationHandle& app) {
    const auto command = match_command(name);
    if (!command) return std::nullopt;
    // The page must get an answer even when memory runs out on a huge request.
    try {
        return run(*command, name, args_json, app);
    } catch (const std::exception& e) {
        return reject(std::string("Command ") + std::string(name) + " failed: " + e.what());
    }
}

bool reads_streamed_arguments(std::string_view name) noexcept {
    return match_command(name) == Command::search;
}

std::optional<PreparedCommand> prepare_command(std::string_view name, JsonSource& args_json) {
    if (!reads_streamed_arguments(name)) return std::nullopt;
    PreparedCommand prepared;
    try {
        auto payload = extract_upload_payload(args_json);
        if (!payload) {
            prepared.answer = reject(payload.error());
            return prepared;
        }
        // Shared so that the run can be copied as a std::function; the bytes are never copied.
        auto decoded = std::make_shared<UploadPayload>(std::move(*payload));
        prepared.run = [decoded](const ApplicationHandle& app) {
            try {
                return answer(morvat_search(std::move(*decoded), app),
                              [](JsonWriter& w, const std::string& text) { w.string_value(text); });
            } catch (const std::exception& e) {
                return reject(std::string("Command morvat_search failed: ") + e.what());
            }
        };
    } catch (const std::exception& e) {
        prepared.answer = reject("Command " + std::string(name) + " failed: " + e.what());
    }
    return prepared;
}

}  // namespace morvat
