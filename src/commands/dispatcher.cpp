/*
 * Maps a page command name to a prepared command. Preparing reads and checks the arguments, then
 * stores either a decided refusal in `answer` or a `run` closure that holds the parsed arguments.
 * Error texts are answered as JSON strings through reject, and values are written through a
 * JsonWriter. Exceptions are caught in both steps: prepare_matched catches those raised while
 * reading, and the closure built by runs catches those raised while running, so every known name
 * gets an answer.
 */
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

// match_command compares against these names exactly. A name missing from this table makes
// prepare_command return nullopt. A new command needs an entry here and a case in prepare.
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

// The text becomes a JSON string literal in answer.json. Every other member keeps its default,
// whereas resolve sets the first member to true.
CommandAnswer reject(std::string_view text) {
    CommandAnswer answer;
    append_json_string(answer.json, text);
    return answer;
}

CommandAnswer resolve(JsonWriter&& writer) { return {true, std::move(writer).text()}; }

// A failed Result becomes a rejection carrying its error text. A value is handed to `encode`,
// which writes its JSON; for example, a count of 3 written with int_value gives the text `3`.
template <class T, class Encode>
CommandAnswer answer(Result<T>&& result, Encode encode) {
    if (!result) return reject(result.error());
    JsonWriter writer;
    encode(writer, *result);
    return resolve(std::move(writer));
}

// The run of a command whose arguments have been read: its answer, and the one it gives when
// memory runs out on a huge request.
template <class Body>
PreparedCommand runs(std::string_view name, Body body) {
    PreparedCommand prepared;
    // The closure owns a copy of the name, so it does not depend on the lifetime of the caller's
    // view.
    prepared.run = [name = std::string(name),
                    body = std::move(body)](const ApplicationHandle& app) {
        try {
            return body(app);
        } catch (const std::exception& e) {
            return reject("Command " + name + " failed: " + e.what());
        } catch (...) {
            return reject("Command " + name + " failed");
        }
    };
    return prepared;
}

// The answer is decided here and `run` stays empty; dispatch_command checks `answer` first.
PreparedCommand refused(std::string_view text) {
    PreparedCommand prepared;
    prepared.answer = reject(text);
    return prepared;
}

// `Args` is the argument text: a whole std::string_view, or a TextSource read as it arrives.
template <class Args>
PreparedCommand prepare(Command command, std::string_view name, Args& args_json) {
    switch (command) {
        case Command::search: {
            auto payload = extract_upload_payload(args_json);
            if (!payload) return refused(payload.error());
            // Shared so that the run can be copied as a std::function; the bytes are never copied.
            auto decoded = std::make_shared<UploadPayload>(std::move(*payload));
            // The run moves the payload out of the shared copy, so running it a second time would
            // hand morvat_search a moved-from payload.
            return runs(name, [decoded](const ApplicationHandle& app) {
                return answer(morvat_search(std::move(*decoded), app),
                              [](JsonWriter& w, const std::string& text) { w.string_value(text); });
            });
        }
        case Command::latest_results: {
            auto args = extract_int64_arguments(name, args_json, {"limit", "offset"});
            if (!args) return refused(args.error());
            // The values follow the order of the keys: args[0] is limit and args[1] is offset.
            return runs(name, [args = *args](const ApplicationHandle& app) {
                return answer(fetch_latest_results(args[0], args[1], app),
                              [](JsonWriter& w, const std::optional<LatestResults>& latest) {
                                  // When no run is stored, the answer is JSON null rather than an
                                  // error.
                                  if (latest)
                                      serialize_latest_results(w, *latest);
                                  else
                                      w.null_value();
                              });
            });
        }
        case Command::evaluations: {
            auto args = extract_int64_arguments(name, args_json, {"limit", "offset"});
            if (!args) return refused(args.error());
            return runs(name, [args = *args](const ApplicationHandle& app) {
                return answer(fetch_evaluations(args[0], args[1], app),
                              [](JsonWriter& w, const std::vector<EvaluationSummary>& list) {
                                  w.begin_array();
                                  for (const auto& summary : list)
                                      serialize_evaluation_summary(w, summary);
                                  w.end_array();
                              });
            });
        }
        case Command::evaluation_history: {
            auto args =
                extract_int64_arguments(name, args_json, {"evaluationId", "limit", "offset"});
            if (!args) return refused(args.error());
            return runs(name, [args = *args](const ApplicationHandle& app) {
                // args[0] is evaluationId, args[1] is limit and args[2] is offset, matching the
                // key list above.
                return answer(fetch_evaluation_and_results_history(args[0], args[1], args[2], app),
                              [](JsonWriter& w, const EvaluationResults& results) {
                                  serialize_evaluation_results(w, results);
                              });
            });
        }
        case Command::evaluation_count:
            // This command takes no arguments, so `args_json` is never read. Any text prepares it,
            // even text that is not valid JSON.
            return runs(name, [](const ApplicationHandle& app) {
                return answer(fetch_count_of_evaluations(app),
                              [](JsonWriter& w, std::int64_t count) { w.int_value(count); });
            });
    }
    // Reached only for a Command value outside the listed cases.
    return refused("unknown command");
}

template <class Args>
std::optional<PreparedCommand> prepare_matched(std::string_view name, Args& args_json) {
    const auto command = match_command(name);
    if (!command) return std::nullopt;
    // The page must get an answer even when memory runs out on a huge request.
    try {
        return prepare(*command, name, args_json);
    } catch (const std::exception& e) {
        return refused("Command " + std::string(name) + " failed: " + e.what());
    } catch (...) {
        return refused("Command " + std::string(name) + " failed");
    }
}

}  // namespace

std::optional<PreparedCommand> prepare_command(std::string_view name, std::string_view args_json) {
    return prepare_matched(name, args_json);
}

std::optional<PreparedCommand> prepare_command(std::string_view name, TextSource& args_json) {
    return prepare_matched(name, args_json);
}

std::optional<CommandAnswer> dispatch_command(std::string_view name, std::string_view args_json,
                                              const ApplicationHandle& app) {
    auto prepared = prepare_command(name, args_json);
    if (!prepared) return std::nullopt;
    // A refusal decided while preparing is returned without running anything.
    if (prepared->answer) return std::move(*prepared->answer);
    return prepared->run(app);
}

bool reads_streamed_arguments(std::string_view name) noexcept {
    // An unknown name gives nullopt, which compares unequal to Command::search, so only
    // morvat_search returns true.
    return match_command(name) == Command::search;
}

}  // namespace morvat
