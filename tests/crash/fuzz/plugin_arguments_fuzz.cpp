// libFuzzer target: page calls to the shell's services, routed by the real shell core to the real
// handlers (event, app and window services, the crash-reporting plugin with a client that sends
// nothing, the updater service without an endpoint). The first byte picks the command, the rest
// is the argument text as a page would post it. Inputs may be far longer than the nesting limit
// needs (run with -max_len of a MiB), so hostile depth is within reach.
//
// Every call must be answered exactly once, without a crash or a sanitizer report; text nested
// past the limit must be refused with a text naming the limit (or, by the crash-reporting
// commands, dropped and answered with null); and the nesting count must agree with the JSON
// library's own parser on every text that parser reads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "crash/bridge/plugin.hpp"
#include "shell/core.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"
#include "support/deadline.hpp"
#include "support/main_task_queue.hpp"

namespace {

using nlohmann::json;
using namespace morvat;

void check(bool condition) {
    if (!condition) std::abort();
}

// Main-thread tasks wait in a queue until the input is done, as the event loop would run them.
class QueueBackend final : public ShellBackend {
public:
    void post_to_main(std::function<void()> task) override { m_tasks.post(std::move(task)); }
    void evaluate_script(std::string_view, const std::string& script) override {
        // A delivered event is the page's own value written back: it must be JSON text.
        check(!script.empty());
    }
    void close_all_windows() override {}
    std::optional<json> window_query(std::string_view label, std::string_view command,
                                     const json& args) override {
        if (command == "title") return json(std::string(label));
        // Echoes what it was given, so that the value is copied and written like an answer.
        if (command == "inner_size" && !args.is_discarded()) {
            return json{{"width", 1280}, {"height", 800}, {"args", args}};
        }
        return std::nullopt;
    }
    void drain() { m_tasks.run_pending(); }

private:
    MainTaskQueue m_tasks;
};

// What a command answers to arguments nested past the limit.
enum class TooDeep {
    unread,   // the command reads no arguments
    refused,  // rejected with a text naming the limit
    dropped,  // page content that cannot be read: answered with null
};
struct Command {
    std::string_view name;
    TooDeep too_deep;
};
constexpr Command commands[] = {
    {"plugin:event|listen", TooDeep::refused},
    {"plugin:event|unlisten", TooDeep::refused},
    {"plugin:event|emit", TooDeep::refused},
    {"plugin:event|emit_to", TooDeep::refused},
    {"plugin:app|version", TooDeep::unread},
    {"plugin:app|shell_version", TooDeep::unread},
    {"plugin:window|title", TooDeep::refused},
    {"plugin:window|inner_size", TooDeep::refused},
    {"plugin:sentry|envelope", TooDeep::dropped},
    {"plugin:sentry|breadcrumb", TooDeep::dropped},
    {"plugin:updater|check", TooDeep::refused},
    {"plugin:updater|download", TooDeep::refused},
    {"plugin:updater|install", TooDeep::refused},
    {"plugin:updater|download_and_install", TooDeep::refused},
};

struct Shell {
    Shell() {
        ShellSettings settings;
        settings.product_name = "Morvat";
        settings.version = "0.5.9";
        settings.identifier = "com.morvat.desktop";
        settings.windows.push_back(WindowSettings{});
        settings.check_permission = [](std::string_view, std::string_view,
                                       std::string_view) -> std::optional<std::string> {
            return std::nullopt;
        };
        crash::ClientOptions disabled;  // no service address: nothing leaves the process
        client = std::make_unique<crash::CrashReportingClient>(disabled);
        std::vector<Plugin> plugins = {
            crash::build_crash_reporting_plugin(*client, false, false),
            updater_plugin(UpdaterServiceOptions{}),
        };
        core = std::make_shared<ShellCore>(
            std::move(settings), std::move(plugins), nullptr,
            std::unordered_map<std::type_index, std::shared_ptr<void>>{});
        core->attach(&backend);
        ShellHandle app(core);
        for (const auto& plugin : core->plugins()) {
            if (plugin.setup) plugin.setup(app);
        }
    }

    QueueBackend backend;
    std::unique_ptr<crash::CrashReportingClient> client;
    std::shared_ptr<ShellCore> core;
};

// One call's answer; the updater answers from its own thread.
struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool ok = false;
    std::string text;
};

// The deepest nesting the JSON library's parser reaches in `text` (it parses without recursion),
// and whether it accepted the whole text.
struct DepthCounter : nlohmann::json_sax<json> {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool enter() {
        deepest = std::max(deepest, ++depth);
        return true;
    }
    bool leave() {
        --depth;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

void check_nesting_count(std::string_view text) {
    // The library takes a NUL byte for the end of its input (and refuses one inside a string), so
    // it reads only the text before the first NUL; the count reads on, and refuses a text whose
    // deep part follows a NUL, which is only stricter.
    const std::string_view read = text.substr(0, text.find('\0'));
    DepthCounter counter;
    // Strict, as every reader of page text parses: a value followed by more text is refused, so
    // an accepted text is one value and its deepest point is the count over the whole text.
    const bool accepted =
        json::sax_parse(read.begin(), read.end(), &counter, json::input_format_t::json, true);
    const bool exceeds = json_nesting_exceeds(read);
    if (accepted) check(exceeds == (counter.deepest > json_nesting_limit));
    // Up to its first fault the parser never goes deeper than the count says.
    if (counter.deepest > json_nesting_limit) check(exceeds);
    if (exceeds) check(json_nesting_exceeds(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Shell* shell = new Shell();  // lives for the whole run, like the application's
    if (size == 0) return 0;
    const Command& command = commands[data[0] % std::size(commands)];
    const std::string args(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_nesting_count(args);

    // A listener, so that an emitted payload is delivered (copied and written) too.
    shell->core->handle_call(
        {"plugin:event|listen", R"({"event":"e","handler":1})", "main", "morvat://localhost", true},
        InvokeResponder("listen", [](bool ok, std::string) { check(ok); }));

    auto answer = std::make_shared<Answer>();
    {
        InvokeResponder responder(std::string(command.name), [answer](bool ok, std::string text) {
            std::lock_guard lock(answer->mutex);
            ++answer->count;
            answer->ok = ok;
            answer->text = std::move(text);
            answer->changed.notify_all();
        });
        shell->core->handle_call(
            {std::string(command.name), args, "main", "morvat://localhost", true}, responder);
    }
    {
        std::unique_lock lock(answer->mutex);
        // Generous: the updater's worker answers at once without an endpoint; a hang is a fault
        // that libFuzzer's own -timeout reports first.
        answer->changed.wait_for(lock, test::deadline(std::chrono::seconds(60)),
                                 [&] { return answer->count > 0; });
        check(answer->count == 1);
        check(!json::parse(answer->text, nullptr, false).is_discarded());
        if (json_nesting_exceeds(args)) {
            if (command.too_deep == TooDeep::refused) {
                check(!answer->ok);
                check(answer->text.find("JSON nested deeper than 128 levels") != std::string::npos);
            } else if (command.too_deep == TooDeep::dropped) {
                check(answer->ok && answer->text == "null");
            }
        }
    }
    shell->backend.drain();
    // The page went away: its listeners go with it, so they never pile up between inputs.
    shell->core->document_changed("main");
    return 0;
}
