#pragma once

// What the application and its crash-dump reporter agree on over their local socket
// (SOCK_SEQPACKET, so each message arrives whole): the messages and how a socket path becomes an
// address. Both sides are the same executable, so messages travel as raw structs.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/file_descriptor.hpp"
#include "base/result.hpp"
#include "crash/crash_context.hpp"

namespace morvat::crash {

enum MessageKind : std::uint32_t {
    // Application -> reporter, every half stale time-out: "still here". The kind alone.
    message_ping = 1,
    // Application -> reporter, from the crash handler: a whole DumpRequest, with the write end
    // of a pipe attached (SCM_RIGHTS) that the reporter closes once the dump is written.
    message_dump = 2,
};

struct DumpRequest {
    std::uint32_t kind;
    CrashContext context;
};

// One message as it arrived: `size` bytes of it in `request` (a ping fills only `kind`), and the
// descriptor that came with it, if any (a dump request's pipe end).
struct ReceivedMessage {
    DumpRequest request{};
    std::size_t size = 0;
    FileDescriptor attached;
};

// Waits for the next message on `connection`, retrying when a signal interrupts; nothing once the
// peer has gone away or the socket fails. Received descriptors are close-on-exec.
std::optional<ReceivedMessage> receive_message(int connection);

// A socket's address. A local socket's address holds at most 107 bytes of path; a longer path
// is reached as /proc/self/fd/<n>/<name> through its folder, which `folder` keeps open for as
// long as the address is in use.
struct LocalAddress {
    sockaddr_un addr{};
    FileDescriptor folder;
};

// The address of the socket file at `path`; fails when `path` has no file name or its folder
// cannot be opened.
Result<LocalAddress> local_address(const std::filesystem::path& path);

}  // namespace morvat::crash
