#include "config/assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "base/utf8.hpp"

namespace morvat {

namespace {

const AssetEntry* lookup(const AssetTable& table, std::string_view key) noexcept {
    if (table.index_slots.empty()) return nullptr;
    std::int32_t slot =
        table.index_slots[asset_key_hash(key, table.index_seed) % table.index_slots.size()];
    if (slot < 0 || static_cast<std::size_t>(slot) >= table.entries.size()) return nullptr;
    const AssetEntry& entry = table.entries[static_cast<std::size_t>(slot)];
    return entry.key == key ? &entry : nullptr;
}

// Decodes one whole stream that must give exactly `size` bytes, in one call into one buffer. The
// buffer has room for one byte more, so a stream that runs longer is caught too.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream,
                                                std::size_t size) {
    using State = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    State state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out(size + 1);
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t available_out = out.size();
    std::uint8_t* next_out = out.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // Anything but one complete stream of the recorded length, with no bytes after it, is damage.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 1) {
        return std::nullopt;
    }
    out.pop_back();
    return out;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes a path; an escape that is not "%" and two hex digits stays as written. The
// decoded bytes are then made valid UTF-8, each maximal ill-formed part becoming U+FFFD.
std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
            hex_value(path[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            bytes += path[i];
        }
    }
    return utf8::to_text_lossy(bytes);
}

// A candidate path as a table key: one leading "/", folders joined by single "/".
std::string to_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key += '/';
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::find_asset(std::string_view key) const {
    const AssetEntry* entry = lookup(*m_table, key);
    if (entry == nullptr) return std::nullopt;
    return decode(entry->stream, entry->decoded_size);
}

std::vector<AssetEntry> EmbeddedAssets::list_assets() const {
    return {m_table->entries.begin(), m_table->entries.end()};
}

std::vector<CspHash> EmbeddedAssets::script_hashes(std::string_view) const {
    // No document carries hashes of its own, so every document gets the whole script list.
    return {m_table->script_hashes.begin(), m_table->script_hashes.end()};
}

std::string_view content_type_for(std::string_view key) noexcept {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".txt", "text/plain"},
        {".ico", "image/vnd.microsoft.icon"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
    };
    for (const auto& [extension, type] : types) {
        if (ends_with(key, extension)) return type;
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset_request(const AssetProvider& assets,
                                                 std::string_view url_path) {
    std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) decoded = "index.html";

    const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html",
                                      "index.html"};
    for (const std::string& candidate : candidates) {
        std::string key = to_key(candidate);
        if (auto bytes = assets.find_asset(key)) {
            std::string_view type = content_type_for(key);
            return ServedAsset{std::move(key), std::move(*bytes), type};
        }
    }
    return std::nullopt;
}

}  // namespace morvat
