#pragma once

// The search engine: one call of run_search is one search run over one sequence text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/hits.hpp"
#include "engine/search_settings.hpp"

namespace morvat {

// Number of windows over a normalised sequence of `length` bytes: window starts run from
// `min_position` (0 when absent) in steps of `window_shift` and stay below the smaller of
// `max_position` and `length`. None for a `window_shift` of 0.
std::uint64_t count_windows(std::uint64_t length, const SearchSettings& settings);

// What a run did, for tools that report it: windows scored, hits in batches saved, and whether
// the run was stopped on request before its last window.
struct ScanCounts {
    std::uint64_t windows = 0;
    std::uint64_t g_hits = 0;
    std::uint64_t c_hits = 0;
    bool stopped = false;
};

// Asked by a run whether to stop: before the first window, after every batch handed over, and
// after every few million bytes of windows scored since it last asked. Called on the run's thread.
using StopQuery = std::function<bool()>;

// The error of a run that stopped because its StopQuery said so.
inline constexpr std::string_view scan_stopped_text = "The search was stopped before its end.";

// One search run with `settings`, which passed SearchSettings::check. Normalises `sequence` (taken
// over, see normalize_sequence), slides windows of `window_range` bytes every `window_shift` bytes
// between `min_position` and `max_position`, scores each window from its own nucleotide pairs, and
// keeps windows scoring in [minimal_score, maximal_score] as G hits and in [-maximal_score,
// -minimal_score] as C hits, each with its hairpin flag. Whenever either list holds 480 records
// both lists go to `sink` and are emptied; what is left goes once more at the end. A run without
// hits never calls `sink`.
//
// Returns the error of the first batch that fails, without scanning further; batches taken before
// stay taken.
//
// Positions and window lengths count bytes of the normalised sequence. A window boundary may fall
// inside a character of more than one byte: the window is still scored over its bytes (such bytes
// pair with nothing), but a hit's text keeps only the characters lying wholly inside the window.
// When `stop_requested` (optional) answers true the run ends there with `scan_stopped_text`:
// the batches taken before stay taken, the hits gathered since the last one are dropped, nothing
// is scanned or handed over after.
//
// Runs on the caller's thread; `sink` and `stop_requested` are called on it. `counts`, when
// given, is filled in also when the run fails or stops.
Result<void> run_search(const SearchSettings& settings, std::string sequence, const HitSink& sink,
                        ScanCounts* counts = nullptr, const StopQuery& stop_requested = {});

}  // namespace morvat
