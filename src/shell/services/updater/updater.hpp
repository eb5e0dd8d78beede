#pragma once

// The updater's core: asks the update endpoint whether a newer version is published, downloads
// the package and checks its minisign signature, and puts the verified package in place of the
// installed executable. It knows nothing of windows or pages; the shell's updater service wraps it.
//
// All functions block on network or disk and are meant for a worker thread; they share no state
// and may run concurrently.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/semantic_version.hpp"
#include "shell/services/updater/manifest.hpp"

namespace morvat::updater {

// The name under which a manifest's `platforms` object lists this build's package, e.g.
// "linux-x86_64".
std::string_view build_target();

// A manifest is a few hundred bytes; anything near this is not one.
inline constexpr std::uint64_t default_max_manifest_bytes = std::uint64_t{1} << 20;  // 1 MiB
// About ten times the application's size: room to grow, but a bound on memory, since the package
// is held until its signature verifies.
inline constexpr std::uint64_t default_max_package_bytes = std::uint64_t{512} << 20;  // 512 MiB
// A transfer slower than this for that long has stalled; a server that trickles gives up its hold.
inline constexpr long default_low_speed_bytes = 1024;
inline constexpr std::chrono::seconds default_low_speed_time{30};
// Bounds on one whole transfer, redirects included, for a server that sends just fast enough
// never to stall: far more than a slow line needs for a manifest, and room for a package of a
// release's size (tens of MiB) over a line of a few tens of kB/s.
inline constexpr std::chrono::seconds default_manifest_time_limit{std::chrono::minutes(2)};
inline constexpr std::chrono::seconds default_package_time_limit{std::chrono::minutes(30)};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // HTTPS addresses of the manifest, tried in order
    std::string pubkey;                  // base64 text of a minisign public-key file
    // The running application's version (its configuration's package version): what a published
    // version must exceed, and the version the user agent names.
    SemanticVersion current_version;
    std::string target = std::string(build_target());
    // Trust only this PEM bundle for the update server instead of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
    // When set and it turns true, a running request stops and fails (used at shutdown).
    const std::atomic<bool>* cancel = nullptr;
    // Bounds on what the servers may send (tests use small ones).
    std::uint64_t max_manifest_bytes = default_max_manifest_bytes;
    std::uint64_t max_package_bytes = default_max_package_bytes;
    long low_speed_bytes = default_low_speed_bytes;
    std::chrono::seconds low_speed_time = default_low_speed_time;
    std::chrono::seconds manifest_time_limit = default_manifest_time_limit;
    std::chrono::seconds package_time_limit = default_package_time_limit;
};

// Fetches the manifest ("Accept: application/json"). 204 means no update; another 2xx answer is
// read as a manifest; any other status fails with "Could not fetch a valid release JSON from the
// remote". An endpoint that is not https is refused before anything is sent. Answers (redirects'
// bodies included) longer than `max_manifest_bytes` fail with "the update manifest from <url> is
// larger than 1 MiB", a transfer below the low-speed limit with "the update manifest from <url>
// came slower than ...", one past `manifest_time_limit` with "... took longer than 2 min".
// With several endpoints the first that gives a readable answer wins; otherwise the last error is
// returned.
Result<UpdateInfo> check_for_update(const UpdaterConfig& config);

// Download progress, in the order: one Started, a Progress per received chunk, one Finished.
struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind;
    std::optional<std::uint64_t> content_length;  // Started: the announced length, if any
    std::size_t chunk_length = 0;                 // Progress: bytes in this chunk

    // {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":
    // {"chunkLength":n}} or {"event":"Finished"}.
    nlohmann::json to_json() const;
};
using ProgressSink = std::function<void(const DownloadEvent&)>;

// Fetches `update.download_url` ("Accept: application/octet-stream"), reporting progress to
// `progress` (may be empty) on the calling thread, then checks the bytes against
// `update.signature` with the configured key. Returns the package only when the signature
// verifies; nothing is written to disk. A package announced or arriving longer than
// `max_package_bytes` is refused at once ("the update package from <url> is larger than
// 512 MiB"), holding no more than that in memory; a stalled transfer, or one past
// `package_time_limit`, fails as for the manifest.
Result<std::vector<unsigned char>> download_update(const UpdaterConfig& config,
                                                   const UpdateInfo& update,
                                                   const ProgressSink& progress);

// The package is the new executable itself (a bare ELF file for this machine, not an archive).
// It is written to a new file in the folder of `executable`, flushed, given the old file's
// permissions and renamed over `executable`, so the path always names either the old or the new
// program in full. A package that is not an executable for this machine, or any write failure,
// leaves `executable` untouched. Only call with bytes that download_update returned.
Result<void> install_update(std::span<const unsigned char> package,
                            const std::filesystem::path& executable);

// download_update, then install_update with the verified package; nothing is written when the
// download or its signature check fails.
Result<void> download_and_install(const UpdaterConfig& config, const UpdateInfo& update,
                                  const ProgressSink& progress,
                                  const std::filesystem::path& executable);

// The absolute path of the running program's executable, as the system reports it. Resolve it
// at start-up: once the file has been replaced, the system reports the old, deleted one.
Result<std::filesystem::path> running_executable();

}  // namespace morvat::updater
