#pragma once

// Where a search's sequence comes from: the typed text, or a FASTA file the user chose, which is
// first stored in the application data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/result.hpp"

namespace morvat {

// The name an uploaded file is stored under: the text after the last '\' or '/' of `file_id`
// (all of it when it holds neither), without a leading drive designator ("C:"). The result
// never names anything outside the folder it is joined to; an empty result or "." / ".." then
// fail to be created as files.
std::string stored_file_name(std::string_view file_id);

// The refusal of a stored name (a result of stored_file_name) that is one of the application's own
// in the data folder, in any ASCII case and with trailing dots or blanks ignored, since the data
// folder may lie on a file system that folds case or drops them: "morvat.db" and every name SQLite
// keeps beside it ("morvat.db-journal", "-wal", "-shm", ...), since an upload under such a name
// would replace or delete the stored runs; and every name that begins ".morvat-upload-" and ends
// ".part", the form of the uploads' own copies in progress (see save_uploaded_file), since an
// upload under such a name would be removed as a copy left behind or replace a copy being
// written. Empty (nullopt) for every other name.
std::optional<std::string> refuse_upload_name(std::string_view name);

// Stores `file` byte for byte directly in the application data folder under
// stored_file_name(file_id), replacing a regular file of that name, and returns the full path.
// The content goes to a new file in the folder (".morvat-upload-<pid>-<n>.part") that is then
// renamed over the name, so nothing outside the folder is ever opened for writing, a link planted
// under the name is never followed and a failed write leaves an older file of that name as it
// was. The copy is locked while it is written (LockedTempFile; written unlocked where the folder's
// file system does not support locks); the copies nobody holds locked any more, left by processes
// killed in the middle of a save, are removed first (none where nothing can be locked).
//
// Refused before anything is printed or written: a name of the database's files or of the
// uploads' copies (refuse_upload_name). Creates the folder with its parents when nothing exists
// there (a failure is reported on standard error and saving goes on). Prints "Saving file to " and
// the quoted path on standard output. Errors: "Failed to resolve save directory: …", a refusal of a
// name that is a symbolic link or another file that is not a regular one, "Failed to create the
// file: …" (also for an empty, "." or ".." name and a folder of that name) or "Failed to write the
// file: …". Runs on the command thread; the inputs are only read.
Result<std::filesystem::path> save_uploaded_file(std::string_view file_id,
                                                 std::span<const std::uint8_t> file,
                                                 const ApplicationHandle& app);

// Removes the uploads' temporary files that nobody holds locked any more from the application data
// folder (see save_uploaded_file); those a writer still holds stay, whichever process or PID
// namespace it runs in. Does nothing when the folder cannot be determined or opened. For start-up,
// once the data folder exists; any thread.
void remove_abandoned_uploads(const ApplicationHandle& app);

// The run's sequence text: `input_string` when it holds at least one byte, otherwise the whole
// content of the stored file, which must be UTF-8 (kept as is: no line-end conversion, a
// byte-order mark stays). A symbolic link at the stored path is not followed (an error). Errors:
// "Neither input_string nor valid input_object (file) is provided." or "Failed to read file
// '<quoted path>': <description>".
Result<std::string> resolve_input(std::optional<std::string> input_string,
                                  std::optional<std::filesystem::path> stored_path);

}  // namespace morvat
