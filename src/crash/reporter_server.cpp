#include "crash/reporter_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/os_error.hpp"
#include "crash/minidump.hpp"
#include "crash/private_files.hpp"
#include "crash/protocol.hpp"
#include "crash/reporter_socket.hpp"

namespace morvat::crash {
namespace {

struct WrittenDump {
    DumpFolder folder;
    std::string name;
    std::string content;

    std::filesystem::path path() const { return folder.path / name; }
    // The dump file goes once reported, and with it a folder made for it alone.
    void remove() const {
        ::unlinkat(folder.folder.get(), name.c_str(), 0);
        if (folder.made_for_one_dump) ::rmdir(folder.path.c_str());
    }
};

// Writes the dump of `pid` into the dump folder. The dump is the crashed process's memory, so the
// folder and the file are the user's alone from the moment they exist.
Result<WrittenDump> write_dump(const ReporterConfig& config, pid_t pid,
                               const CrashContext& context) {
    auto content = build_minidump(pid, context);
    if (!content) return std::move(content).take_error();
    auto folder = open_dump_folder(config.dump_folder);
    if (!folder) return std::move(folder).take_error();
    WrittenDump dump{std::move(*folder), new_uuid_hyphenated() + ".dmp", std::move(*content)};
    auto file = create_private_file(dump.folder.folder.get(), dump.name);
    if (!file) {
        if (dump.folder.made_for_one_dump) ::rmdir(dump.folder.path.c_str());
        return std::move(file).take_error();
    }
    if (const int error = write_all(file->get(), dump.content.data(), dump.content.size())) {
        dump.remove();
        return make_error("cannot write the dump: " + describe_os_error(error));
    }
    return dump;
}

}  // namespace

Result<void> serve_application(const ReporterConfig& config,
                               const std::filesystem::path& socket_path) {
    auto address = local_address(socket_path);
    if (!address) return std::move(address).take_error();
    ::unlink(socket_path.c_str());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener) return make_error("socket: " + describe_os_error(errno));
    // Only our own user may connect.
    mode_t old_mask = ::umask(0077);
    int bound =
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address->addr), sizeof address->addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(listener.get(), 4) != 0) {
        // The folder, not the socket's own name: every reporter has a new one, and the
        // application tells a reason it has told already only once.
        std::string reason = describe_os_error(errno);
        return make_error("cannot listen on a socket in " + socket_path.parent_path().string() +
                          ": " + reason);
    }
    // The socket file goes with the listener, whichever way serving ends.
    struct SocketFile {
        const std::filesystem::path& path;
        ~SocketFile() { ::unlink(path.c_str()); }
    } socket_file{socket_path};
    const int stale_ms = static_cast<int>(config.stale_timeout.count());

    // Only the application that started us (our parent, same user) is served.
    FileDescriptor connection;
    pid_t peer_pid = 0;
    while (!connection) {
        pollfd p{listener.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, stale_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        FileDescriptor caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!caller) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
            cred.uid == ::getuid() && cred.pid == ::getppid()) {
            connection = std::move(caller);
            peer_pid = cred.pid;
        }
    }

    for (;;) {
        pollfd p{connection.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, stale_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;  // stale
        if (ready < 0) return make_error("poll: " + describe_os_error(errno));
        auto message = receive_message(connection.get());
        if (!message) break;  // the application went away
        const DumpRequest& request = message->request;
        // The crashed application waits until its end of this pipe is closed.
        FileDescriptor crashed_waits = std::move(message->attached);
        if (request.kind == message_ping && !crashed_waits) continue;
        if (request.kind != message_dump || message->size != sizeof request || !crashed_waits) {
            continue;
        }

        auto dump = write_dump(config, peer_pid, request.context);
        // Let the crashed application go on dying; everything needed is in the file now.
        crashed_waits = FileDescriptor();
        if (dump) {
            if (config.dump_callback) config.dump_callback(dump->content, dump->path());
            dump->remove();
        } else {
            std::fprintf(stderr, "crash reporter: %s\n", dump.error().c_str());
        }
        break;
    }
    return {};
}

}  // namespace morvat::crash
