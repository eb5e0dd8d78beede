// libFuzzer target for the envelope parser: any input either fails to parse or parses into an
// envelope whose written form parses back into the same envelope.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crash/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = morvat::crash::parse_envelope(bytes);
    if (!parsed) return 0;
    std::string written = morvat::crash::serialize_envelope(*parsed);
    auto again = morvat::crash::parse_envelope(written);
    if (!again || again->items.size() != parsed->items.size()) std::abort();
    for (std::size_t i = 0; i < parsed->items.size(); ++i) {
        if (again->items[i].payload != parsed->items[i].payload ||
            again->items[i].type() != parsed->items[i].type()) {
            std::abort();
        }
    }
    if (morvat::crash::serialize_envelope(*again) != written) std::abort();
    (void)morvat::crash::collect_envelope_attachments(*again);
    return 0;
}
