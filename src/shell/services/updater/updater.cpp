/*
 * Runs the updater's checks and downloads on top of http_get, read_manifest and verify_minisign.
 * check_for_update tries each configured https endpoint in order until one yields a manifest;
 * download_update streams the package into memory through a BodySink, reports progress, and
 * returns it only after the minisign check passes; download_and_install hands that verified
 * package to install_update. request_for fills the request fields both kinds of fetch share.
 */
#include "shell/services/updater/updater.hpp"

#include <algorithm>

#include "shell/services/updater/http_client.hpp"
#include "shell/services/updater/minisign.hpp"

#ifndef MORVAT_UPDATER_TARGET
#error "MORVAT_UPDATER_TARGET must be defined by the build"
#endif

namespace morvat::updater {
namespace {

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// Fills only the shared fields; callers set subject, body limit and time limit afterwards.
HttpGet request_for(const UpdaterConfig& config, std::string url, std::string accept) {
    HttpGet request;
    request.url = std::move(url);
    request.accept = std::move(accept);
    request.user_agent = user_agent(config.current_version.to_string());
    request.ca_file = config.ca_file;
    request.cancel = config.cancel;
    request.low_speed_bytes = config.low_speed_bytes;
    request.low_speed_time = config.low_speed_time;
    return request;
}

Result<UpdateInfo> check_endpoint(const UpdaterConfig& config, const std::string& endpoint) {
    HttpGet request = request_for(config, endpoint, "application/json");
    request.subject = "the update manifest";
    request.max_body_bytes = config.max_manifest_bytes;
    request.time_limit = config.manifest_time_limit;
    auto response = http_get(request);
    if (!response) return std::move(response).take_error();
    // 204 means no update: `available` stays false, the published version is reported as the
    // current one, and raw_json stays null.
    if (response->status == 204) {
        UpdateInfo none;
        none.current_version = config.current_version.to_string();
        none.version = none.current_version;
        return none;
    }
    // Any other non-2xx status becomes an error, which makes check_for_update move on to the next
    // endpoint.
    if (response->status < 200 || response->status > 299) {
        return make_error("Could not fetch a valid release JSON from the remote");
    }
    return read_manifest(response->body, config.current_version, config.target);
}

}  // namespace

std::string_view build_target() { return MORVAT_UPDATER_TARGET; }

nlohmann::json DownloadEvent::to_json() const {
    // Produces {"event":"Started","data":{"contentLength":N or null}},
    // {"event":"Progress","data":{"chunkLength":N}} or {"event":"Finished"}.
    switch (kind) {
        case Kind::started:
            return {
                {"event", "Started"},
                {"data",
                 {{"contentLength", content_length ? nlohmann::json(*content_length) : nullptr}}}};
        case Kind::progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
        case Kind::finished:
            break;
    }
    return {{"event", "Finished"}};
}

Result<UpdateInfo> check_for_update(const UpdaterConfig& config) {
    if (config.endpoints.empty()) return make_error("no update endpoint is configured");
    // Every endpoint is checked before any request is sent, so one non-https entry fails the whole
    // check.
    for (const auto& endpoint : config.endpoints) {
        if (!is_https(endpoint)) {
            return make_error("the update endpoint must use https, refusing " + endpoint);
        }
    }
    Result<UpdateInfo> last = make_error("no update endpoint is configured");
    // The first success ends the loop; when every endpoint fails, the last endpoint's error is
    // returned. The initial error never survives, since the list is known not to be empty.
    for (const auto& endpoint : config.endpoints) {
        last = check_endpoint(config, endpoint);
        if (last) break;
    }
    return last;
}

Result<std::vector<unsigned char>> download_update(const UpdaterConfig& config,
                                                   const UpdateInfo& update,
                                                   const ProgressSink& progress) {
    if (!update.available || update.download_url.empty()) {
        return make_error("there is no update to download");
    }
    std::vector<unsigned char> package;
    BodySink sink;
    sink.on_start = [&](std::optional<std::uint64_t> length) {
        // The transport refuses a length past the limit before this runs.
        if (length)
            package.reserve(static_cast<std::size_t>(std::min(*length, config.max_package_bytes)));
        if (progress) progress({DownloadEvent::Kind::started, length, 0});
    };
    // Chunks are appended in arrival order; the sink runs only for a 2xx answer, so `package`
    // stays empty otherwise.
    sink.on_chunk = [&](std::string_view chunk) {
        package.insert(package.end(), chunk.begin(), chunk.end());
        if (progress) progress({DownloadEvent::Kind::progress, std::nullopt, chunk.size()});
    };
    HttpGet request = request_for(config, update.download_url, "application/octet-stream");
    request.subject = "the update package";
    request.max_body_bytes = config.max_package_bytes;
    request.time_limit = config.package_time_limit;
    auto response = http_get(request, &sink);
    if (!response) return std::move(response).take_error();
    if (response->status < 200 || response->status > 299) {
        return make_error(
            "the update package could not be downloaded: the server answered with status " +
            std::to_string(response->status));
    }
    // Finished is reported before the signature check, so a listener can see Finished for a
    // package that is then refused.
    if (progress) progress({DownloadEvent::Kind::finished, std::nullopt, 0});

    if (auto verified = verify_minisign(package, update.signature, config.pubkey); !verified) {
        return std::move(verified).take_error();
    }
    return package;
}

Result<void> download_and_install(const UpdaterConfig& config, const UpdateInfo& update,
                                  const ProgressSink& progress,
                                  const std::filesystem::path& executable) {
    auto package = download_update(config, update, progress);
    if (!package) return std::move(package).take_error();
    // Reached only with a package whose signature has been verified.
    return install_update(*package, executable);
}

}  // namespace morvat::updater
