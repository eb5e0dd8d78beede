#pragma once

// Temporary files named after the process that writes them, "<prefix><pid>-<n><suffix>", so that
// those a process left behind when it ended in the middle of a write (killed, crashed) can be told
// from those a running process is still writing, and removed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvat {

// The name of this process's temporary file number `n`: `prefix`, the process id, "-", `n` and
// `suffix`. Any thread.
std::string process_temp_file_name(std::string_view prefix, std::uint64_t n,
                                   std::string_view suffix);

// Removes from the folder open as `dir` (a descriptor the caller keeps) every regular file named
// "<prefix><pid>-<n><suffix>" whose process no longer runs. A file of a running process, this
// one included, is left alone, even when its id has since passed to another program; links,
// folders and every other name are never touched. Failures are ignored: what cannot be removed
// now is tried again at the next call. Returns how many files were removed. Any thread; reads
// the folder while others may create and remove files in it.
std::size_t remove_temp_files_of_ended_processes(int dir, std::string_view prefix,
                                                 std::string_view suffix);

}  // namespace morvat
