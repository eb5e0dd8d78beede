// Installing on Linux: the package is the new executable, swapped in with one rename.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.hpp"
#include "base/process_temp_files.hpp"
#include "shell/services/updater/updater.hpp"

namespace morvat::updater {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t this_machine = EM_AARCH64;
#else
#error "unknown machine: name its ELF machine number here"
#endif

// The copy being written: ".<executable name>.update-<pid>-<n>.part" beside the executable.
constexpr std::string_view temp_suffix = ".part";

std::string system_error_text(int error) { return std::strerror(error); }

// A signed package may still be the wrong one (a manifest can publish a single top-level package
// for every target); refuse anything this machine could not run instead of breaking the install.
bool is_executable_for_this_machine(std::span<const unsigned char> p) {
    if (p.size() < sizeof(Elf64_Ehdr)) return false;
    if (std::memcmp(p.data(), ELFMAG, SELFMAG) != 0) return false;
    if (p[EI_CLASS] != ELFCLASS64 || p[EI_DATA] != ELFDATA2LSB) return false;
    Elf64_Ehdr header;
    std::memcpy(&header, p.data(), sizeof header);
    return (header.e_type == ET_EXEC || header.e_type == ET_DYN) &&
           header.e_machine == this_machine;
}

}  // namespace

Result<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("the running executable cannot be found: " + ec.message());
    return path;
}

Result<void> install_update(std::span<const unsigned char> package,
                            const std::filesystem::path& executable) {
    if (!is_executable_for_this_machine(package)) {
        return make_error("the update package is not a Linux executable for this machine");
    }
    struct stat old_file {};
    if (::stat(executable.c_str(), &old_file) != 0) {
        return make_error("the installed executable " + executable.string() +
                          " cannot be read: " + system_error_text(errno));
    }
    if (!S_ISREG(old_file.st_mode)) {
        return make_error("the installed executable " + executable.string() +
                          " is not a regular file");
    }

    // The new file lives beside the old one so that rename() replaces it in one step; a rename
    // across file systems would not be atomic. Every step is relative to the folder opened once.
    const std::filesystem::path folder =
        executable.has_parent_path() ? executable.parent_path() : std::filesystem::path(".");
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return make_error("the update cannot be written to " + folder.string() + ": " +
                          system_error_text(errno));
    }
    // An install killed half-way left a copy the size of the program behind.
    const std::string prefix = "." + executable.filename().string() + ".update-";
    remove_abandoned_temp_files(dir.get(), prefix, temp_suffix);

    // Removed again on every failure below when `temp` goes away.
    LockedTempFile temp = LockedTempFile::create(dir.get(), prefix, temp_suffix, 0600);
    if (!temp) {
        return make_error("the update cannot be written to " + folder.string() + ": " +
                          system_error_text(errno));
    }
    auto fail = [](const std::string& what, int error) -> Result<void> {
        return make_error("the update cannot be installed (" + what +
                          "): " + system_error_text(error));
    };
    if (const int error = write_all(temp.fd(), package.data(), package.size()))
        return fail("write", error);
    if (::fchmod(temp.fd(), old_file.st_mode & 07777) != 0) return fail("permissions", errno);
    if (::fsync(temp.fd()) != 0) return fail("flush", errno);
    if (temp.close_file() != 0) return fail("close", errno);
    if (temp.rename_over(executable.filename().string()) != 0) return fail("rename", errno);

    // Make the rename itself durable; a failure here no longer undoes the install.
    ::fsync(dir.get());
    return {};
}

}  // namespace morvat::updater
