#include "base/file_descriptor.hpp"

#include <unistd.h>

namespace morvat {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (m_fd < 0) return 0;
    // Linux releases the descriptor even when close fails (EINTR included): never retry.
    return ::close(release());
}

}  // namespace morvat
