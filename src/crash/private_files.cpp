#include "crash/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/os_error.hpp"

namespace morvat::crash {

Result<FileDescriptor> open_private_folder(const std::filesystem::path& path) {
    auto refuse = [&](const std::string& reason) {
        return make_error("the dump folder " + path.string() + " " + reason);
    };
    // The mode is given to mkdir itself: the folder never exists with wider permissions.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse("cannot be created: " + describe_os_error(errno));
    }
    // Checked and restricted through the open descriptor, so that what is checked is what is
    // used: a link or another folder swapped in at the path afterwards changes nothing.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR)
            return refuse("is not a folder (or is a symbolic link)");
        return refuse("cannot be opened: " + describe_os_error(errno));
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        return refuse("cannot be read: " + describe_os_error(errno));
    }
    if (info.st_uid != ::geteuid()) return refuse("belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        return refuse("cannot be made private: " + describe_os_error(errno));
    }
    return folder;
}

Result<DumpFolder> open_dump_folder(const std::filesystem::path& preferred) {
    std::filesystem::path own = preferred;
    own += "-" + std::to_string(::geteuid());
    std::string reasons;
    for (const auto& path : {preferred, own}) {
        auto folder = open_private_folder(path);
        if (folder) return DumpFolder{std::move(*folder), path};
        reasons += folder.error() + "; ";
    }
    // Both names above can be taken in advance by anyone who may write to the temporary folder;
    // a name nobody can guess cannot. mkdtemp makes it with mode 0700.
    std::string fresh = own.string() + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
        const int error = errno;
        return make_error(reasons + "and no new dump folder can be made beside them: " +
                          describe_os_error(error));
    }
    auto folder = open_private_folder(fresh);
    if (!folder) {
        ::rmdir(fresh.c_str());
        return make_error(reasons + folder.error());
    }
    return DumpFolder{std::move(*folder), fresh, true};
}

Result<FileDescriptor> create_private_file(int folder, const std::string& name) {
    // O_EXCL with O_NOFOLLOW: never an existing file, never through a planted link.
    FileDescriptor file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        const int error = errno;
        return make_error("cannot create the dump file " + name + ": " + describe_os_error(error));
    }
    return file;
}

}  // namespace morvat::crash
