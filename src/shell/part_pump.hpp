#pragma once

// Reading one part of a streamed call's body on the main loop: a piece at a time from the
// backend, into the upload's queue, pausing while the queue is full. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/upload_queue.hpp"

namespace morvat {

// Starts one asynchronous read of at most `size` bytes into `buffer` (which stays valid until
// `done` runs); `done` runs later, never within the call, on the main thread with the bytes read,
// 0 at the end of the body, or -1 and the reason on a failure.
using ReadSome =
    std::function<void(char* buffer, std::size_t size,
                       std::function<void(std::ptrdiff_t read, std::string error)> done)>;

// Reads one part's body into `queue` with `read`, a piece of `piece_size` bytes at a time,
// pausing while the queue has no room. `ended` runs when the body has ended (nothing) or could
// not be read (the reason); never once the queue was given up.
void pump_part(std::shared_ptr<UploadQueue> queue, ReadSome read, std::size_t piece_size,
               std::function<void(std::optional<std::string> failure)> ended);

}  // namespace morvat
