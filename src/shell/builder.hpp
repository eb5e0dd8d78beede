#pragma once

// Assembling and running the window shell: what the application gives it (settings, plugins,
// setup hooks, its command handler, managed state) and the one call that runs the event loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/app_handle.hpp"
#include "base/command_protocol.hpp"
#include "base/result.hpp"
#include "config/application_context.hpp"
#include "config/updater_settings.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {

struct WindowSettings {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";  // application path served from the embedded pages
    int width = 1280;
    int height = 800;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool center = false;  // false: the system places the window
};

// The answer to one page request: the decoded file and its content type.
struct PageResponse {
    std::string bytes;
    std::string content_type;
};

// Everything the shell takes from the application's configuration. Read-only once run starts;
// the functions are called from the main thread.
struct ShellSettings {
    std::string product_name;
    std::string version;
    std::string identifier;  // joined to the XDG data home for the application data folder
    std::vector<WindowSettings> windows;

    // The program's arguments as main got them, program name first: a restart starts the program
    // again with them.
    std::vector<std::string> command_line;

    // Test builds only (from their switches; off in any other build): whether WebDriver may drive
    // the first window, and, when it may, the file that late main-loop ticks are written to
    // (empty: none).
    bool automation = false;
    std::string main_loop_stalls;

    // The page file for a request path (query and fragment already removed, still
    // percent-encoded). Always answers a document for a well-formed table.
    std::function<std::optional<PageResponse>(std::string_view url_path)> resolve_asset;

    // The permission check of a "plugin:" command from a page of `origin` (as the web view
    // reports it, e.g. "morvat://localhost") in window `window_label`: nothing when the call is
    // allowed, else the rejection text.
    std::function<std::optional<std::string>(
        std::string_view command, std::string_view window_label, std::string_view origin)>
        check_permission;

    // The opener's URL scope: whether `url` may be opened.
    std::function<bool(std::string_view url)> opener_url_allowed;

    // Default window icon: RGBA rows top to bottom, `icon_width * icon_height * 4` bytes.
    std::vector<uint8_t> icon_rgba;
    int icon_width = 0;
    int icon_height = 0;

    // The updater service's endpoints and key, read from the application's updater settings
    // (see shell/context.hpp), or why they could not be read; the service answers that reason to
    // every call that needs them.
    Result<UpdaterSettings> updater = make_error("the application has no updater settings");
};

// Handles the application's own commands (names without "plugin:") whose request is read whole.
// Runs on the shell's one command thread, one call at a time in arrival order (a streamed
// command's run joins the same thread once its body is read), never on the main thread. Nothing
// means "not mine": the shell answers "Command <name> not found".
using CommandHandler = std::function<std::optional<CommandAnswer>(
    std::string_view name, std::string_view args_json, const ApplicationHandle& app)>;

// Application commands whose argument text may be too large to hold: for a name `accepts`, the
// shell hands the body to `prepare` while it arrives (as a TextSource that gives up when the page
// sends nothing more for two minutes), on a reader thread (one per call), and runs what it
// prepares on the command thread. The body is never held whole and the main thread never waits
// for it. `prepare` answers nothing for a name it does not serve. Both functions must not throw.
struct StreamedCommands {
    std::function<bool(std::string_view name)> accepts;
    std::function<std::optional<PreparedCommand>(std::string_view name, TextSource& args)> prepare;
};

struct RunOutcome {
    bool restart_requested = false;  // the process service asked for a restart; run has already
                                     // started the new process
};

class ShellBuilder {
public:
    ShellBuilder();
    ~ShellBuilder();
    ShellBuilder(ShellBuilder&&) noexcept;
    ShellBuilder& operator=(ShellBuilder&&) noexcept;

    // Items are initialised and their setup hooks run in the order they were added.
    ShellBuilder& plugin(Plugin plugin);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& invoke_handler(CommandHandler handler);
    ShellBuilder& streamed_commands(StreamedCommands commands);

    template <class T>
    ShellBuilder& manage(T value) {
        return manage_erased(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }

    // Creates the configured windows, runs the setup hooks once, then serves window events, page
    // commands and service work until the last window has closed. Main thread only, once. Fails
    // with a description when the shell cannot start (no display, a duplicate plugin name).
    Result<RunOutcome> run(ShellSettings settings);

private:
    ShellBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);

    struct Items;
    std::unique_ptr<Items> m_items;
};

}  // namespace morvat
