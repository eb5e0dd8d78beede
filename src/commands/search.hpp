#pragma once

// The search command: one search run from the page's request to the stored hits.

#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"
#include "commands/upload_payload.hpp"

namespace morvat {

inline constexpr std::string_view search_status_event = "search-status";
inline constexpr std::string_view search_success_text = "Successfully saved";
inline constexpr std::string_view search_stopped_text =
    "The search was stopped because the window closed.";

// Runs one search: checks the payload's settings (SearchSettings::check), that its upload's name is
// not one of the database's files and that it carries an `input_string` (refusing it before any
// event or write otherwise), emits "search-status" "running", stores the uploaded file when the
// payload has both `file_id` and `file`, inserts the run's `evaluations` row, chooses the sequence
// text, runs the search storing the hits in batches, prints "Finished", emits "finished" and
// returns "Successfully saved".
//
// Every failure is returned as an error text for the page, and the application keeps running;
// after "running" a failure means no "finished". What stays stored: a failed file save leaves no
// row (and an older file of that name as it was); a missing sequence or unreadable file leaves the
// row without hits; a failed batch leaves the row and the batches committed before it.
//
// When `app` starts closing during the scan, the scan ends at its next batch boundary (or within
// a few million bytes of windows when hits are sparse) and the command answers
// "The search was stopped because the window closed.": the row and the batches committed before
// stay, the hits found since are not stored, and there is no "Finished" and no "finished".
//
// Runs synchronously on the calling thread (the shell's command thread); `app` is only used for
// the data folder, the events and whether it is closing.
Result<std::string> morvat_search(UploadPayload payload, const ApplicationHandle& app);

}  // namespace morvat
