#include "commands/search.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>

#include "commands/uploads.hpp"
#include "engine/scan.hpp"
#include "store/database.hpp"
#include "store/writes.hpp"

namespace morvat {
namespace {

constexpr double search_radius = 3.0;

// The row keeps unsigned values in signed 64-bit columns: 2^63 and above cannot be stored.
constexpr std::uint64_t largest_storable = std::numeric_limits<std::int64_t>::max();

std::optional<std::string> check_storable(std::string_view field,
                                          std::optional<std::uint64_t> value) {
    if (!value || *value <= largest_storable) return std::nullopt;
    return "The search was not started: " + std::string(field) + " " + std::to_string(*value) +
           " is too large (at most " + std::to_string(largest_storable) + ").";
}

// Refusals that must come before anything is emitted or stored.
std::optional<std::string> refuse_request(const UploadPayload& payload) {
    if (payload.window_shift == 0)
        return "The search was not started: window_shift must be at least 1.";
    if (auto e = check_storable("window_range", payload.window_range)) return e;
    if (auto e = check_storable("window_shift", payload.window_shift)) return e;
    if (auto e = check_storable("min_position", payload.min_position)) return e;
    if (auto e = check_storable("max_position", payload.max_position)) return e;
    // The upload would replace or delete the database's own files: refuse before the run starts.
    if (payload.file_id && payload.file) {
        if (auto e = refuse_upload_name(stored_file_name(*payload.file_id))) return e;
    }
    if (!payload.input_string) {
        return std::string(
            "The search was not started: the request has no input_string "
            "(send an empty text when the sequence comes from a file).");
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> morvat_search(UploadPayload payload, const ApplicationHandle& app) {
    if (auto refusal = refuse_request(payload)) return make_error(std::move(*refusal));

    app.emit(search_status_event, "running");

    auto connection = open_connection(app);
    if (!connection) return std::move(connection).take_error();

    EvaluationParams params;
    params.angle = payload.angle;
    params.file = std::move(payload.file);
    params.file_id = std::move(payload.file_id);
    params.input_string = std::move(payload.input_string);
    params.maximal_score = payload.maximal_score;
    params.minimal_score = payload.minimal_score;
    params.radius = search_radius;
    params.window_range = payload.window_range;
    params.window_shift = payload.window_shift;
    params.min_position = payload.min_position;
    params.max_position = payload.max_position;

    std::optional<std::filesystem::path> stored_path;
    if (params.file_id && params.file) {
        auto saved =
            save_uploaded_file(*params.file_id, std::span<const std::uint8_t>(*params.file), app);
        if (!saved) return std::move(saved).take_error();  // the connection closes unused
        stored_path = std::move(*saved);
    }
    // The bytes are on disk now (or were never needed); the scan reads the text back.
    params.file.reset();

    auto evaluation_id = insert_evaluation(std::move(*connection), params, stored_path);
    if (!evaluation_id) return make_error("Save failed: " + evaluation_id.error());

    auto sequence = resolve_input(std::move(params.input_string), std::move(stored_path));
    if (!sequence) return std::move(sequence).take_error();

    const SaveBatch save_batch = [&app](const HitList& g_hits, const HitList& c_hits,
                                        std::int64_t id) {
        return save_results(g_hits, c_hits, id, app);
    };
    ScanCounts counts;
    auto scanned = scan_sequence(
        std::move(*sequence), params.window_range, params.minimal_score, params.maximal_score,
        params.window_shift, params.angle, params.radius, params.min_position, params.max_position,
        *evaluation_id, save_batch, &counts, [&app] { return app.closing(); });
    if (counts.stopped) return make_error(std::string(search_stopped_text));
    if (!scanned) return std::move(scanned).take_error();

    std::fputs("Finished\n", stdout);
    std::fflush(stdout);
    app.emit(search_status_event, "finished");
    return std::string(search_success_text);
}

}  // namespace morvat
