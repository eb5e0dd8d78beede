/*
 * Collects plugins, setup hooks, the command handler, streamed commands and typed state in a
 * heap-held Items record. run then validates them, moves them into a shared ShellCore and hands
 * that core to the platform event loop. Setup hooks run inside the loop's setup callback with a
 * ShellHandle over the core; afterwards the core is detached, and a requested restart starts the
 * new process.
 */
#include "shell/builder.hpp"

#include <set>
#include <unordered_map>

#include "shell/backend_run.hpp"
#include "shell/core.hpp"

namespace morvat {

struct ShellBuilder::Items {
    // Setup hooks in the order added; plugins' hooks sit in their plugin's place.
    std::vector<SetupHook> setup_order;
    std::vector<Plugin> plugins;
    CommandHandler handler;
    StreamedCommands streamed;
    // Keyed by the managed type, so managing the same type twice keeps only the last value.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    bool ran = false;
};

ShellBuilder::ShellBuilder() : m_items(std::make_unique<Items>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
    // The plugin's hook is recorded now, so it runs between the hooks added before and after this
    // plugin.
    if (plugin.setup) m_items->setup_order.push_back(plugin.setup);
    m_items->plugins.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    if (hook) m_items->setup_order.push_back(std::move(hook));
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
    m_items->handler = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::streamed_commands(StreamedCommands commands) {
    m_items->streamed = std::move(commands);
    return *this;
}

ShellBuilder& ShellBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    m_items->states[type] = std::move(value);
    return *this;
}

Result<RunOutcome> ShellBuilder::run(ShellSettings settings) {
    // The flag is set before validation, so a run that fails its checks cannot be retried either;
    // the items are moved out further down.
    if (m_items->ran) return make_error("the shell has already run");
    m_items->ran = true;
    std::set<std::string> names;
    for (const auto& plugin : m_items->plugins) {
        // Names must be non-empty, contain no '|' and be unique; the first bad one in added order
        // is reported.
        if (plugin.name.empty() || plugin.name.find('|') != std::string::npos) {
            return make_error("invalid plugin name \"" + plugin.name + "\"");
        }
        if (!names.insert(plugin.name).second) {
            return make_error("plugin \"" + plugin.name + "\" was added twice");
        }
    }
    if (settings.windows.empty()) return make_error("the configuration names no window");

    auto core = std::make_shared<ShellCore>(std::move(settings), std::move(m_items->plugins),
                                            std::move(m_items->handler), std::move(m_items->states),
                                            std::move(m_items->streamed));
    std::vector<SetupHook> hooks = std::move(m_items->setup_order);
    auto ran = run_platform_event_loop(core, [&] {
        ShellHandle app(core);
        for (auto& hook : hooks) hook(app);
    });
    // The core is detached whether or not the loop succeeded, before any error is returned.
    core->detach();
    if (!ran) return std::move(ran).take_error();

    RunOutcome outcome;
    outcome.restart_requested = core->restart_requested();
    if (outcome.restart_requested) restart_process(core->settings().command_line);
    return outcome;
}

}  // namespace morvat
