#include "commands/search.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "commands/uploads.hpp"
#include "engine/scan.hpp"
#include "store/database.hpp"
#include "store/writes.hpp"

namespace morvat {

Result<std::string> morvat_search(UploadPayload payload, const ApplicationHandle& app) {
    // Refusals come before anything is emitted or stored.
    auto settings = SearchSettings::check(std::move(payload.settings));
    if (!settings) return std::move(settings).take_error();
    // The upload would replace or delete the database's files or be taken for an upload's copy in
    // progress: refuse before the run starts.
    if (payload.file_id && payload.file) {
        if (auto e = refuse_upload_name(stored_file_name(*payload.file_id))) {
            return make_error(std::move(*e));
        }
    }
    if (!payload.input_string) {
        return make_error(
            "The search was not started: the request has no input_string "
            "(send an empty text when the sequence comes from a file).");
    }

    app.emit(search_status_event, "running");

    auto connection = open_connection(app);
    if (!connection) return std::move(connection).take_error();

    std::optional<std::filesystem::path> stored_path;
    if (payload.file_id && payload.file) {
        auto saved =
            save_uploaded_file(*payload.file_id, std::span<const std::uint8_t>(*payload.file), app);
        if (!saved) return std::move(saved).take_error();  // the connection closes unused
        stored_path = std::move(*saved);
    }
    // The bytes are on disk now (or were never needed); the scan reads the text back.
    payload.file.reset();

    auto evaluation_id =
        insert_evaluation(std::move(*connection), *settings, payload.input_string, stored_path);
    if (!evaluation_id) return make_error("Save failed: " + evaluation_id.error());

    auto sequence = resolve_input(std::move(payload.input_string), std::move(stored_path));
    if (!sequence) return std::move(sequence).take_error();

    ScanCounts counts;
    auto searched = run_search(*settings, std::move(*sequence), results_sink(*evaluation_id, app),
                               &counts, [&app] { return app.closing(); });
    if (counts.stopped) return make_error(std::string(search_stopped_text));
    if (!searched) return std::move(searched).take_error();

    std::fputs("Finished\n", stdout);
    std::fflush(stdout);
    app.emit(search_status_event, "finished");
    return std::string(search_success_text);
}

}  // namespace morvat
