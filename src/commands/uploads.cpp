#include "commands/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/file_descriptor.hpp"
#include "base/os_error.hpp"
#include "base/process_temp_files.hpp"
#include "base/utf8.hpp"
#include "commands/quoted_text.hpp"
#include "store/database.hpp"

namespace morvat {
namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// An upload being written: ".morvat-upload-<pid>-<n>.part".
constexpr std::string_view temp_prefix = ".morvat-upload-";
constexpr std::string_view temp_suffix = ".part";

// SQLite names every file it keeps beside the database after it, followed by a hyphen.
bool is_database_file_name(std::string_view name) noexcept {
    const std::string_view database = database_file_name;
    return equals_ignoring_ascii_case(name, database) ||
           (name.size() > database.size() && name[database.size()] == '-' &&
            equals_ignoring_ascii_case(name.substr(0, database.size()), database));
}

// Stored under a copy's name, an upload would be taken for a copy a killed writer left (the next
// cleaner removes it) or be renamed over a writer's copy in progress. The whole
// ".morvat-upload-….part" family is refused, not only the "<pid>-<n>" names writers take and the
// cleaner recognises: nobody names a file so, and the refusal then does not hang on the details of
// that form.
bool is_upload_copy_name(std::string_view name) noexcept {
    return name.size() >= temp_prefix.size() + temp_suffix.size() &&
           equals_ignoring_ascii_case(name.substr(0, temp_prefix.size()), temp_prefix) &&
           equals_ignoring_ascii_case(name.substr(name.size() - temp_suffix.size()), temp_suffix);
}

void write_line(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

std::string stored_file_name(std::string_view file_id) {
    const std::size_t separator = file_id.find_last_of("\\/");
    std::string_view name =
        separator == std::string_view::npos ? file_id : file_id.substr(separator + 1);
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
    return std::string(name);
}

std::optional<std::string> refuse_upload_name(std::string_view name) {
    std::string_view compared = name;
    while (!compared.empty() && (compared.back() == '.' || compared.back() == ' '))
        compared.remove_suffix(1);
    if (is_database_file_name(compared)) {
        return "The file was not saved: the name " + quote_text(name) +
               " belongs to the results database's own files. Rename the file and choose it "
               "again.";
    }
    if (is_upload_copy_name(compared)) {
        return "The file was not saved: the name " + quote_text(name) +
               " has the form of Morvat's own temporary upload files. Rename the file and choose "
               "it again.";
    }
    return std::nullopt;
}

Result<std::filesystem::path> save_uploaded_file(std::string_view file_id,
                                                 std::span<const std::uint8_t> file,
                                                 const ApplicationHandle& app) {
    const std::string name = stored_file_name(file_id);
    if (auto refusal = refuse_upload_name(name)) return make_error(std::move(*refusal));

    auto folder = app.app_data_dir();
    if (!folder) return make_error("Failed to resolve save directory: " + folder.error());

    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, ec))) {
        std::filesystem::create_directories(*folder, ec);
        if (ec) {
            write_line(stderr, "Failed to create directory " + quote_path(*folder) + ": " +
                                   describe_os_error(ec.value()));
        }
    }

    std::filesystem::path path = *folder / name;
    write_line(stdout, "Saving file to " + quote_path(path));

    auto create_error = [](int error_number) {
        return make_error("Failed to create the file: " + describe_os_error(error_number));
    };
    // A NUL would cut the name short at the system call and store the file under another name
    // than the one reported and recorded.
    if (name.find('\0') != std::string::npos) {
        return make_error("Failed to create the file: file name contained an unexpected NUL byte");
    }
    // These name the folder itself or its parent, never a file in it.
    if (name.empty() || name == "." || name == "..") return create_error(EISDIR);

    // Every step below is relative to the folder opened once, so the file lands in this folder
    // whatever happens to the path meanwhile.
    FileDescriptor dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return create_error(errno);

    struct stat existing {};
    if (::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            return make_error("The file was not saved: " + quote_path(path) +
                              " is a symbolic link, and uploads never follow links. Remove the "
                              "link or rename the file.");
        }
        if (S_ISDIR(existing.st_mode)) return create_error(EISDIR);
        if (!S_ISREG(existing.st_mode)) {
            return make_error("The file was not saved: " + quote_path(path) +
                              " is not a regular file. Remove it or rename the file.");
        }
    } else if (errno != ENOENT) {
        return create_error(errno);
    }

    // A process killed while it wrote an upload left its copy behind; nothing else removes it.
    remove_abandoned_temp_files(dir.get(), temp_prefix, temp_suffix);
    // Created without following anything already there, a link included; removed again on every
    // failure below when `temp` goes away.
    LockedTempFile temp = LockedTempFile::create(dir.get(), temp_prefix, temp_suffix, 0666);
    if (!temp) return create_error(errno);

    if (const int error_number = write_all(temp.fd(), file.data(), file.size())) {
        return make_error("Failed to write the file: " + describe_os_error(error_number));
    }
    // Some file systems report a failed write only when the file is closed.
    if (temp.close_file() != 0 && errno != EINTR) {
        return make_error("Failed to write the file: " + describe_os_error(errno));
    }
    // rename replaces the directory entry itself: a link that appeared under the name since the
    // check above is replaced, never written through.
    if (temp.rename_over(name) != 0) return create_error(errno);
    return path;
}

void remove_abandoned_uploads(const ApplicationHandle& app) {
    auto folder = app.app_data_dir();
    if (!folder) return;
    FileDescriptor dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) remove_abandoned_temp_files(dir.get(), temp_prefix, temp_suffix);
}

Result<std::string> resolve_input(std::optional<std::string> input_string,
                                  std::optional<std::filesystem::path> stored_path) {
    if (input_string && !input_string->empty()) return std::move(*input_string);
    if (!stored_path)
        return make_error("Neither input_string nor valid input_object (file) is provided.");

    auto read_error = [&](const std::string& description) {
        return make_error("Failed to read file '" + quote_path(*stored_path) + "': " + description);
    };
    FileDescriptor fd(::open(stored_path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return read_error(describe_os_error(errno));

    std::string text;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return read_error(describe_os_error(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!utf8::is_valid(text)) return read_error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace morvat
