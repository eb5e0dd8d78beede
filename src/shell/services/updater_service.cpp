// The updater service for the pages: check, download, install and download_and_install over the
// updater's core. Calls are answered from the service's own worker thread, one at a time, so the
// main thread never waits for the network or the disk.

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "config/semantic_version.hpp"
#include "config/updater_settings.hpp"
#include "shell/core.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {
namespace {

using nlohmann::json;

// A checked update that the page may download and install, found by its resource id.
struct PendingUpdate {
    // run_update copies this out under the mutex, so the download and install run without holding
    // the lock.
    updater::UpdateInfo info;
    std::optional<std::vector<unsigned char>> package;  // verified bytes once downloaded
};

// Stands in for a network answer when no endpoint is configured: both versions name the running
// version.
Result<updater::UpdateInfo> no_update(const updater::UpdaterConfig& config) {
    updater::UpdateInfo none;
    none.current_version = config.current_version.to_string();
    none.version = none.current_version;
    return none;
}

class UpdaterService {
public:
    explicit UpdaterService(UpdaterServiceOptions options) : m_options(std::move(options)) {
        // Set on the member after the move, so every request the core runs can see the shutdown
        // flag. The pointer stays valid because m_cancel lives exactly as long as the service.
        m_options.config.cancel = &m_cancel;
    }
    ~UpdaterService() {
        // A running download stops at its next chunk; calls not yet started are dropped, which
        // rejects them.
        m_cancel = true;
        // The flag is set before stop, so stop does not wait out a whole download.
        m_worker.stop();
    }

    // Runs on the main thread. It returns false for commands it does not own, and true once the
    // responder has been answered or the work has been posted. Argument errors are rejected here,
    // before anything reaches the worker.
    bool invoke(ShellHandle& app, const InvokeRequest& request, std::string_view command,
                const InvokeResponder& responder) {
        if (command != "check" && command != "download" && command != "install" &&
            command != "download_and_install") {
            return false;
        }
        auto read = read_json_text(request.args_json);
        if (!read) {
            responder.reject_text(invalid_arguments_text(command, "args", read.error()));
            return true;
        }
        const json& args = *read;
        if (!args.is_object()) {
            responder.reject_text(invalid_arguments_text(command, "args", "expected an object"));
            return true;
        }
        // Settled before any post, so the worker only reads a configuration that is already
        // complete.
        if (auto ready = settle_settings(app); !ready) {
            responder.reject_text(ready.error());
            return true;
        }
        if (command == "check") {
            m_worker.post([this, responder] { check(responder); });
            return true;
        }

        auto rid = args.find("rid");
        // The rid must be the non-negative id that an earlier check handed out.
        if (rid == args.end() || !rid->is_number_unsigned()) {
            responder.reject_text(invalid_arguments_text(command, "rid", "expected a resource id"));
            return true;
        }
        std::optional<ChannelSender> channel;
        // Both download and download_and_install report progress, so both need a channel. A plain
        // install does not.
        if (command != "install") {
            auto on_event = args.find("onEvent");
            std::optional<uint32_t> callback;
            if (on_event != args.end() && on_event->is_string()) {
                callback = ChannelSender::parse_reference(on_event->get<std::string>());
            }
            if (!callback) {
                responder.reject_text(
                    invalid_arguments_text(command, "onEvent", "expected a channel"));
                return true;
            }
            channel.emplace(app, request.window_label, *callback);
        }
        // The command maps to flags: download is (true, false), install is (false, true),
        // download_and_install is (true, true).
        const auto id = rid->get<std::uint64_t>();
        const bool download = command != "install";
        const bool install = command != "download";
        m_worker.post([this, responder, id, channel, download, install] {
            run_update(responder, id, channel, download, install);
        });
        return true;
    }

private:
    // Main thread, before any work is posted, so the worker only ever reads the settings.
    Result<void> settle_settings(const ShellHandle& app) {
        // A failed settle leaves m_settled false, so the next invoke tries again.
        if (m_settled) return {};
        // The running version has one source, the application's configuration, which the shell
        // reports; the updater compares with it and names it in its user agent.
        auto version = parse_semantic_version(app.version());
        if (!version) return make_error("the running version cannot be read: " + version.error());
        m_options.config.current_version = std::move(*version);
        if (m_options.settings_from_application) {
            const Result<UpdaterSettings>& settings = app.updater_settings();
            if (!settings) return make_error(settings.error());
            // Endpoints and a key given in the options win. Only the empty ones are filled from
            // the application's settings.
            if (m_options.config.endpoints.empty())
                m_options.config.endpoints = settings->endpoints;
            if (m_options.config.pubkey.empty()) m_options.config.pubkey = settings->pubkey;
        }
        m_settled = true;
        return {};
    }

    void check(const InvokeResponder& responder) {
        // Without an address there is nothing to ask: the page hears "no update" and nothing
        // leaves the machine.
        const bool off = m_options.config.endpoints.empty();
        // m_said_off is read only on the worker, so the notice is printed once per service.
        if (off && !m_said_off) {
            std::fprintf(stderr,
                         "morvat: update checks are off (this build has no update address)\n");
            m_said_off = true;
        }
        auto info = off ? no_update(m_options.config) : updater::check_for_update(m_options.config);
        if (!info) {
            responder.reject_text(info.error());
            return;
        }
        // rid stays null unless an update is available. The page needs a rid for every later
        // command.
        json answer = {{"rid", nullptr},
                       {"available", info->available},
                       {"currentVersion", info->current_version},
                       {"version", info->version},
                       {"date", info->date ? json(*info->date) : json()},
                       {"body", info->body ? json(*info->body) : json()},
                       {"rawJson", info->raw_json}};
        if (info->available) {
            std::lock_guard lock(m_mutex);
            // Ids start at 1 and each available check adds a new entry. This code never erases
            // one, so a rid stays usable for the service's life.
            const std::uint64_t id = m_next_id++;
            m_updates[id] = PendingUpdate{std::move(*info), std::nullopt};
            answer["rid"] = id;
        }
        // The replace handler keeps invalid UTF-8 in the manifest's text from throwing during the
        // dump.
        responder.resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    void run_update(const InvokeResponder& responder, std::uint64_t id,
                    const std::optional<ChannelSender>& channel, bool download, bool install) {
        updater::UpdateInfo info;
        std::optional<std::vector<unsigned char>> package;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_updates.find(id);
            if (it == m_updates.end()) {
                responder.reject_text("resource id " + std::to_string(id) + " is invalid");
                return;
            }
            info = it->second.info;
            // A plain install moves the package out of the entry. Trace: after download, then
            // install, a second install finds no package and is told the update has not been
            // downloaded. The package is also gone if the install fails.
            if (!download) package = std::move(it->second.package);
        }
        if (download) {
            // channel is always set when download is true, because invoke rejects a download
            // without a channel. So dereferencing it here is valid.
            auto fetched = updater::download_update(
                m_options.config, info,
                [&](const updater::DownloadEvent& e) { channel->send(e.to_json()); });
            if (!fetched) {
                responder.reject_text(fetched.error());
                return;
            }
            package = std::move(*fetched);
        }
        // A download-only call puts the verified bytes back into the entry, so a later install can
        // take them.
        if (!install) {
            std::lock_guard lock(m_mutex);
            if (auto it = m_updates.find(id); it != m_updates.end())
                it->second.package = std::move(package);
            responder.resolve("null");
            return;
        }
        if (!package) {
            responder.reject_text("the update has not been downloaded");
            return;
        }
        // The path is empty when running_executable failed while the options were built.
        if (m_options.executable.empty()) {
            responder.reject_text(
                "the running executable cannot be found, so the update cannot be installed");
            return;
        }
        if (auto installed = updater::install_update(*package, m_options.executable); !installed) {
            responder.reject_text(installed.error());
            return;
        }
        responder.resolve("null");
    }

    UpdaterServiceOptions m_options;
    std::atomic<bool> m_cancel{false};
    // Guards m_updates and m_next_id.
    std::mutex m_mutex;
    std::map<std::uint64_t, PendingUpdate> m_updates;
    std::uint64_t m_next_id = 1;
    bool m_settled = false;   // main thread only
    bool m_said_off = false;  // worker thread only
    CommandThread m_worker;   // last: stopped before the rest goes away
};

}  // namespace

// The executable is resolved here, at creation. Once it has been replaced, the system reports the
// deleted file. On failure the path stays empty and install rejects.
UpdaterServiceOptions updater_service_options() {
    UpdaterServiceOptions options;
    options.settings_from_application = true;
    if (auto executable = updater::running_executable())
        options.executable = std::move(*executable);
    return options;
}

Plugin updater_plugin(UpdaterServiceOptions options) {
    // The service is shared by the invoke closure, so it lives as long as any copy of it. Its
    // destructor cancels and stops the worker.
    auto service = std::make_shared<UpdaterService>(std::move(options));
    Plugin plugin;
    plugin.name = "updater";
    plugin.invoke = [service](ShellHandle& app, const InvokeRequest& request,
                              std::string_view command, InvokeResponder responder) {
        return service->invoke(app, request, command, responder);
    };
    return plugin;
}

}  // namespace morvat
