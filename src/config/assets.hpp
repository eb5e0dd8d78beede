#pragma once

// The web pages embedded in the executable. The build packs every file of the page export into a
// static table of brotli streams; nothing is read from disk at run time.
//
// Keys are the file's path below the export folder with a leading "/" ("/index.html",
// "/_next/static/chunks/app.js"), compared byte for byte (case-sensitive). Every table and every
// byte it refers to is immutable static data: all functions here may be called from any thread
// without locks, each decoding into its own buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvat {

// One packed file: its key, its bytes as one brotli stream (22-bit window) and the length of the
// file, which lets a request decode into one buffer of the right size.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stream;
    std::size_t decoded_size = 0;
};

enum class CspHashKind { script, style };

// A content-security-policy source text of a script: "'sha256-" + base64 digest + "'".
struct CspHash {
    CspHashKind kind;
    std::string_view text;
};

// The packed table as the build generates it. The index is an exact-match hash table made at
// build time: slot `fnv1a(key, index_seed) % index_slots.size()` holds the entry's position or -1,
// and no key shares its slot with another, so a lookup costs one hash and one key comparison.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const std::int32_t> index_slots;
    std::uint64_t index_seed = 0;
    std::span<const CspHash> script_hashes;
};

// The 64-bit FNV-1a hash of `key`, with `seed` mixed into the offset basis. The packing tool and
// the lookup share it, so it must never change without regenerating every table.
std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept;

// The table of this build's pages (generated from the page export).
const AssetTable& embedded_asset_table() noexcept;

// How the window shell reads the pages.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // Called once by the shell before the first request; does nothing for the embedded table.
    virtual void setup() = 0;
    // The decoded bytes of the entry with exactly this key, in a new buffer; nothing for a key
    // that is absent or whose stream does not decode. Decodes on every call (there is no cache).
    virtual std::optional<std::vector<std::uint8_t>> find_asset(std::string_view key) const = 0;
    // Every entry with its stored (compressed) stream, in table order.
    virtual std::vector<AssetEntry> list_assets() const = 0;
    // The script hashes for a document: the same full list for every key.
    virtual std::vector<CspHash> script_hashes(std::string_view document_key) const = 0;
};

// An AssetProvider over a static table. The table must outlive the provider.
class EmbeddedAssets final : public AssetProvider {
public:
    explicit EmbeddedAssets(const AssetTable& table) noexcept : m_table(&table) {}

    void setup() override {}
    std::optional<std::vector<std::uint8_t>> find_asset(std::string_view key) const override;
    std::vector<AssetEntry> list_assets() const override;
    std::vector<CspHash> script_hashes(std::string_view document_key) const override;

private:
    const AssetTable* m_table;
};

// The content type served for a key, from its extension: "text/html", "text/javascript",
// "text/css", "text/plain", "image/vnd.microsoft.icon", "image/png", "font/woff2" (and the other
// font types); anything else is "application/octet-stream".
std::string_view content_type_for(std::string_view key) noexcept;

struct ServedAsset {
    std::string key;  // the key that answered, e.g. "/history.html"
    std::vector<std::uint8_t> bytes;
    std::string_view content_type;
};

// The page serving rules for one request. `url_path` is the request URL's path; a query ("?...")
// or fragment ("#...") is cut off and plays no part. One trailing "/" is removed, the path is
// percent-decoded (byte sequences that are not UTF-8 become U+FFFD), an empty path becomes
// "index.html", and the candidates path, path + ".html", path + "/index.html" and "index.html" are
// tried in order, each made into a key with one leading "/". Nothing only when the table lacks
// "/index.html" too.
std::optional<ServedAsset> resolve_asset_request(const AssetProvider& assets,
                                                 std::string_view url_path);

}  // namespace morvat
