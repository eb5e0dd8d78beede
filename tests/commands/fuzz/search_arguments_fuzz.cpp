// libFuzzer target: the argument decoders read page-supplied text, so every input must end in a
// payload or an error text, never a crash, a hang or a read outside the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/upload_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto payload = morvat::extract_upload_payload(text);
    if (payload.ok()) {
        // Each byte of the file costs at least one digit in the text.
        if (payload->file && payload->file->size() > size) std::abort();
    } else if (payload.error().rfind("invalid args `payload` for command `morvat_search`: ", 0) != 0) {
        std::abort();
    }
    return 0;
}
