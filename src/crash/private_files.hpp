#pragma once

// Files only the user may read: the crash-dump folder and the dumps in it. A dump holds the
// crashed process's memory (the user's sequences among it), so neither is ever open to other
// users of the machine, not even between being created and being restricted.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_descriptor.hpp"
#include "base/result.hpp"

namespace morvat::crash {

// Opens the folder at `path` for the user alone. A missing folder is created with mode 0700 (its
// parent must exist). An existing one must be a folder itself, not a symbolic link, and belong to
// the user; it then loses every permission of group and others. Anything else is refused with a
// text that names the path and the reason, and nothing is changed.
Result<FileDescriptor> open_private_folder(const std::filesystem::path& path);

// The folder a dump is written to, open for the user alone.
struct DumpFolder {
    FileDescriptor folder;
    std::filesystem::path path;
    // A folder made for this one dump: remove it (empty) once the dump is gone.
    bool made_for_one_dump = false;
};

// Opens the dump folder for the user alone, by the rules of open_private_folder. `preferred` is
// shared by all users of a temporary folder, so the first user to crash owns it, and anyone may
// take it (or plant a link there) in advance. Where it is not the user's own, the folder
// "<preferred>-<user id>" is used instead; where that is not the user's own either, a new folder
// "<preferred>-<user id>-<6 random characters>" made for this one dump. Refused, with the
// reasons of each folder tried, only when none of them can be had.
Result<DumpFolder> open_dump_folder(const std::filesystem::path& preferred);

// Creates the file `name` (one path component) in the open folder `folder` for writing, with mode
// 0600 from the start. Refused when anything, a symbolic link included, already has that name.
Result<FileDescriptor> create_private_file(int folder, const std::string& name);

}  // namespace morvat::crash
