#include "crash/reporter_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/os_error.hpp"

namespace morvat::crash {

std::optional<ReceivedMessage> receive_message(int connection) {
    ReceivedMessage message;
    iovec iov{&message.request, sizeof message.request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = -1;
    do {
        n = ::recvmsg(connection, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c), sizeof(int));
            message.attached = FileDescriptor(received);
        }
    }
    if (n <= 0) return std::nullopt;
    message.size = static_cast<std::size_t>(n);
    return message;
}

// A longer path is reached through its folder: the folder is opened (O_PATH) and the socket
// named /proc/self/fd/<n>/<name>, which the kernel resolves to the same file in the same folder,
// under the same permissions. Unlike a socket outside the file system, only the user can reach
// it; unlike changing the working folder, it is safe in a process with threads.
Result<LocalAddress> local_address(const std::filesystem::path& path) {
    LocalAddress out;
    out.addr.sun_family = AF_UNIX;
    std::string name = path.native();
    if (path.filename().empty()) return make_error("invalid reporter socket path");
    if (name.size() >= sizeof out.addr.sun_path) {
        out.folder =
            FileDescriptor(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!out.folder) {
            const int error = errno;
            return make_error("cannot open the socket folder " + path.parent_path().string() +
                              ": " + describe_os_error(error));
        }
        name = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().string();
        if (name.size() >= sizeof out.addr.sun_path)
            return make_error("invalid reporter socket path");
    }
    std::memcpy(out.addr.sun_path, name.c_str(), name.size() + 1);
    return out;
}

}  // namespace morvat::crash
