#include "commands/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/stop.hpp"
#include "commands/os_error.hpp"
#include "commands/quoted_text.hpp"
#include "commands/utf8.hpp"

namespace morvat {
namespace {

// Closes a POSIX file descriptor when it goes out of scope. Errors of close are ignored: the
// data was handed to the system by write() already.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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

Result<std::filesystem::path> save_uploaded_file(std::string_view file_id,
                                                 std::span<const std::uint8_t> file,
                                                 const ApplicationHandle& app) {
    auto folder = app.app_data_dir();
    if (!folder) stop_process("Failed to resolve save directory", folder.error());

    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, ec))) {
        std::filesystem::create_directories(*folder, ec);
        if (ec) {
            write_line(stderr, "Failed to create directory " + quote_path(*folder) + ": " +
                                   describe_os_error(ec.value()));
        }
    }

    const std::string name = stored_file_name(file_id);
    std::filesystem::path path = *folder / name;
    write_line(stdout, "Saving file to " + quote_path(path));

    // A NUL would cut the name short at the system call and store the file under another name
    // than the one reported and recorded.
    if (name.find('\0') != std::string::npos) {
        return make_error("Failed to create the file: file name contained an unexpected NUL byte");
    }
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return make_error("Failed to create the file: " + describe_os_error(errno));

    const std::uint8_t* data = file.data();
    std::size_t left = file.size();
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return make_error("Failed to write the file: " + describe_os_error(errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return path;
}

Result<std::string> resolve_input(std::optional<std::string> input_string,
                                  std::optional<std::filesystem::path> stored_path) {
    if (input_string && !input_string->empty()) return std::move(*input_string);
    if (!stored_path)
        return make_error("Neither input_string nor valid input_object (file) is provided.");

    auto read_error = [&](const std::string& description) {
        return make_error("Failed to read file '" + quote_path(*stored_path) + "': " + description);
    };
    FileDescriptor fd(::open(stored_path->c_str(), O_RDONLY | O_CLOEXEC));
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
    if (!is_valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace morvat
