#include "base/process_temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "base/file_descriptor.hpp"

namespace morvat {
namespace {

// The process id in "<prefix><pid>-<n><suffix>", or nothing for a name of another form.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix,
                               std::string_view suffix) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid_text = name.substr(0, dash);
    const std::string_view number_text = name.substr(dash + 1);
    // Digits without a leading zero, as the names are written.
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
               (text.size() == 1 || text[0] != '0');
    };
    if (!digits(pid_text) || !digits(number_text)) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Signal 0 checks that the process exists without sending anything. EPERM means it runs under
// another user; a zombie still counts as running until its parent reaps it.
bool has_ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string process_temp_file_name(std::string_view prefix, std::uint64_t n,
                                   std::string_view suffix) {
    std::string name(prefix);
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(n);
    name += suffix;
    return name;
}

std::size_t remove_temp_files_of_ended_processes(int dir, std::string_view prefix,
                                                 std::string_view suffix) {
    // The listing gets a descriptor of its own, so the caller's keeps its state and stays open.
    FileDescriptor listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed) return 0;
    DIR* entries = ::fdopendir(listed.get());
    if (entries == nullptr) return 0;
    listed.release();  // closedir closes it

    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        const auto pid = writer_of(name, prefix, suffix);
        if (!pid || !has_ended(*pid)) continue;
        struct stat info {};
        if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    return removed;
}

}  // namespace morvat
