/*
 * Exercises the embedded asset store and its request resolver, first against a small fixture
 * export packed at build time, then against the build's own page table. Every check compares the
 * served bytes with the file on disk, so packing, stream decoding, lookup and routing are tested
 * together. PatchedTable copies the fixture's entry list and swaps single streams. This shows that
 * a damaged stream reads as absent and that the resolver then falls back to the search page.
 * Script hashes are recomputed with libsodium from the served bytes and compared with the hash
 * texts the table lists for several documents.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "test_paths.hpp"

namespace morvat {
// Packed from tests/config/fixture_export by morvat_pack when the tests are built.
const AssetTable& fixture_asset_table() noexcept;
}  // namespace morvat

namespace morvat {
namespace {

namespace fs = std::filesystem;

// An absolute path into the source tree, so the originals are found whatever the working directory
// is.
const fs::path fixture_dir = fs::path(test_paths::source_dir) / "tests/config/fixture_export";

std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes exact where text mode would translate line endings. A file that
    // cannot be opened gives an empty string, and the comparison then fails.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds the hash-source text used in a content security policy: the SHA-256 digest in standard
// base64, wrapped as 'sha256-…'. For example, a 32-byte digest gives 44 base64 characters; adding
// the 8-character prefix and the closing quote makes 53.
std::string sha256_source_text(const std::vector<std::uint8_t>& bytes) {
    // sodium_init returns 0 on the first success and 1 when already initialised, so any
    // non-negative result is accepted on repeated calls.
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// The request rules, against a small export whose files name themselves.
TEST(AssetServing, RequestsResolveToTheExpectedDocument) {
    EmbeddedAssets assets(fixture_asset_table());
    struct Case {
        const char* request;
        const char* key;
    };
    const Case cases[] = {
        // The routes and their documents.
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"", "/index.html"},
        {"/history", "/history.html"},
        {"/history-detail", "/history-detail.html"},
        {"/404.html", "/404.html"},
        {"/history.txt", "/history.txt"},
        // The trailing "/" goes first, so the document wins over the folder of the same name.
        {"/history/", "/history.html"},
        {"/history/__next._tree.txt", "/history/__next._tree.txt"},
        // Queries and fragments play no part.
        {"/history-detail?id=7", "/history-detail.html"},
        {"/history.txt?_rsc=1x2y", "/history.txt"},
        {"/history#top", "/history.html"},
        // Keys are case-sensitive: a near miss falls back to the search page.
        {"/History", "/index.html"},
        // The path is percent-decoded before the lookup.
        {"/history%2Ddetail", "/history-detail.html"},
        {"/history%2ddetail.html", "/history-detail.html"},
        // Malformed escapes stay as written and simply miss.
        {"/history%2", "/index.html"},
        {"/unknown/page", "/index.html"},
        {"/no-such-file.js", "/index.html"},
        // Doubled separators collapse to one between folders.
        {"//history", "/history.html"},
        // Invalid UTF-8 after decoding must not break the lookup.
        {"/%FF%FE", "/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Unmatched paths fall back to "/index.html", so every case here expects a value.
        auto served = resolve_asset_request(assets, c.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        // The expected bytes come from the file named by the key without its leading slash. For
        // example, "/history.html" reads fixture_export/history.html.
        EXPECT_EQ(as_text(served->bytes), read_text(fixture_dir / std::string(c.key).substr(1)));
    }
}

TEST(AssetServing, ContentTypesFollowTheExtension) {
    EmbeddedAssets assets(fixture_asset_table());
    struct Case {
        const char* request;
        const char* type;
    };
    const Case cases[] = {
        {"/", "text/html"},
        {"/_next/static/chunks/app-0a1b2c.js", "text/javascript"},
        {"/_next/static/css/app-3c4d.css", "text/css"},
        {"/index.txt", "text/plain"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/logo.png", "image/png"},
        {"/_next/static/media/inter-latin.woff2", "font/woff2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = resolve_asset_request(assets, c.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->content_type, c.type);
    }
    // content_type_for takes a bare path, and an unknown extension maps to the generic binary
    // type.
    EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
    // The extension is the end of the name, not any occurrence of it.
    EXPECT_EQ(content_type_for("/page.html.bak"), "application/octet-stream");
}

TEST(AssetTable, FindAssetIsExactAndDecodesEveryEntry) {
    EmbeddedAssets assets(fixture_asset_table());
    // Lookup does no case folding: "/History.html" differs from "/history.html".
    EXPECT_FALSE(assets.find_asset("/History.html").has_value());
    EXPECT_FALSE(assets.find_asset("index.html").has_value());  // keys carry the leading "/"
    EXPECT_FALSE(assets.find_asset("/index.html/").has_value());
    EXPECT_FALSE(assets.find_asset("").has_value());

    // Collects the listed keys so they can be compared with the files on disk. The table must list
    // no more and no fewer files than the export holds.
    std::set<std::string> listed;
    for (const AssetEntry& entry : assets.list_assets()) {
        SCOPED_TRACE(std::string(entry.key));
        listed.emplace(entry.key);
        auto bytes = assets.find_asset(entry.key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(as_text(*bytes), read_text(fixture_dir / std::string(entry.key).substr(1)));
    }
    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(fixture_dir)) {
        if (item.is_regular_file())
            on_disk.insert("/" + fs::relative(item.path(), fixture_dir).generic_string());
    }
    EXPECT_EQ(listed, on_disk);
}

// A table whose entries are the fixture's, except for replaced streams.
class PatchedTable {
public:
    // m_base is declared before m_entries, so it is bound first, and m_entries can copy from it.
    // Replacements change only this copy, never the fixture table the other tests share.
    PatchedTable()
        : m_base(fixture_asset_table()), m_entries(m_base.entries.begin(), m_base.entries.end()) {}

    // Stores the stream in m_streams first, then points every entry with this key at it. std::list
    // never moves existing elements when one is appended, so entries patched earlier stay valid.
    void replace(std::string_view key, std::vector<std::uint8_t> stream) {
        m_streams.push_back(std::move(stream));
        for (auto& entry : m_entries) {
            if (entry.key == key) entry.stream = m_streams.back();
        }
    }
    // Reads from the untouched base table, so it returns the original stream even after replace().
    // An unknown key returns an empty vector.
    std::vector<std::uint8_t> stored(std::string_view key) const {
        for (const auto& entry : m_base.entries) {
            if (entry.key == key) return {entry.stream.begin(), entry.stream.end()};
        }
        return {};
    }
    // Index slots, seed and script hashes come unchanged from the fixture, so each key still maps
    // to the same slot while the replaced stream is read.
    AssetTable table() const {
        return {m_entries, m_base.index_slots, m_base.index_seed, m_base.script_hashes};
    }

private:
    const AssetTable& m_base;
    std::vector<AssetEntry> m_entries;
    std::list<std::vector<std::uint8_t>> m_streams;
};

TEST(AssetTable, DamagedStreamBehavesLikeAMissingFile) {
    PatchedTable patched;
    std::vector<std::uint8_t> truncated = patched.stored("/history.html");
    ASSERT_GT(truncated.size(), 4u);
    // Halving keeps a prefix of the stream. For example, 40 stored bytes become 20.
    truncated.resize(truncated.size() / 2);
    patched.replace("/history.html", truncated);
    std::vector<std::uint8_t> trailing = patched.stored("/history.txt");
    trailing.push_back(0x00);  // bytes after the end of a whole stream
    patched.replace("/history.txt", trailing);
    patched.replace("/404.html", {0xff, 0xff, 0xff, 0xff});
    // A whole, valid stream of another length than the file recorded for the key.
    patched.replace("/history-detail.html", patched.stored("/index.txt"));
    AssetTable table = patched.table();
    EmbeddedAssets assets(table);

    EXPECT_FALSE(assets.find_asset("/history.html").has_value());
    EXPECT_FALSE(assets.find_asset("/history.txt").has_value());
    EXPECT_FALSE(assets.find_asset("/404.html").has_value());
    EXPECT_FALSE(assets.find_asset("/history-detail.html").has_value());
    // An untouched entry still decodes, so the failures above come only from the replaced streams.
    EXPECT_TRUE(assets.find_asset("/index.txt").has_value());
    // Each damaged document is treated like a missing file, and the request falls back to the
    // search page.
    for (const char* request : {"/history", "/404.html", "/history-detail?id=7"}) {
        SCOPED_TRACE(request);
        auto served = resolve_asset_request(assets, request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, "/index.html");
    }

    // Without a readable search page there is nothing left to serve.
    patched.replace("/index.html", {});
    // Rebuilt from m_entries so the new replacement is seen.
    table = patched.table();
    EXPECT_FALSE(resolve_asset_request(EmbeddedAssets(table), "/history").has_value());
}

// Every script's hash text is recomputed from the bytes a request actually serves.
void expect_script_hashes_match(const AssetProvider& assets) {
    // A multiset, because scripts with identical bytes share a hash text and each must still be
    // counted.
    std::multiset<std::string> expected;
    for (const AssetEntry& entry : assets.list_assets()) {
        if (!entry.key.ends_with(".js")) continue;
        auto served = resolve_asset_request(assets, entry.key);
        ASSERT_TRUE(served.has_value());
        ASSERT_EQ(served->key, entry.key);
        expected.insert(sha256_source_text(served->bytes));
    }
    // The same set is expected for two documents and for an unknown key, so the hash list does not
    // depend on the document asked for.
    for (const char* document : {"/index.html", "/404.html", "/no-such-key"}) {
        SCOPED_TRACE(document);
        std::multiset<std::string> listed;
        for (const CspHash& hash : assets.script_hashes(document)) {
            EXPECT_EQ(hash.kind, CspHashKind::script);
            // 53 characters: 8 for the "'sha256-" prefix, 44 base64 characters for the 32-byte
            // digest, and the closing quote.
            EXPECT_EQ(hash.text.size(), 53u);
            listed.emplace(hash.text);
        }
        EXPECT_EQ(listed, expected);
    }
}

TEST(AssetTable, ScriptHashesMatchTheServedScripts) {
    EmbeddedAssets fixture(fixture_asset_table());
    expect_script_hashes_match(fixture);
    // The fixture yields exactly two script hash entries.
    EXPECT_EQ(fixture.script_hashes("/index.html").size(), 2u);
}

// The table of this build: packed from the page export, every entry decodes.
TEST(EmbeddedPages, EveryEntryDecodesAndTheRoutesResolve) {
    // embedded_asset_table is the build's real page export, not the fixture.
    EmbeddedAssets assets(embedded_asset_table());
    auto entries = assets.list_assets();
    ASSERT_FALSE(entries.empty());
    std::size_t stored = 0, decoded = 0;
    for (const AssetEntry& entry : entries) {
        SCOPED_TRACE(std::string(entry.key));
        EXPECT_TRUE(entry.key.starts_with("/"));
        auto bytes = assets.find_asset(entry.key);
        ASSERT_TRUE(bytes.has_value());
        stored += entry.stream.size();
        decoded += bytes->size();
    }
    // The stored streams add up to less than the decoded bytes, so packing shrinks the export as a
    // whole. A table stored byte for byte would fail here.
    EXPECT_LT(stored, decoded);
    struct Case {
        const char* request;
        const char* key;
    };
    for (const Case& c : {Case{"/", "/index.html"}, Case{"/history", "/history.html"},
                          Case{"/history-detail?id=7", "/history-detail.html"},
                          Case{"/404.html", "/404.html"}, Case{"/missing", "/index.html"}}) {
        SCOPED_TRACE(c.request);
        auto served = resolve_asset_request(assets, c.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, "text/html");
        // A loose check that each route serves an HTML document, whatever the build's pages
        // contain.
        EXPECT_NE(as_text(served->bytes).find("<html"), std::string::npos);
    }
    expect_script_hashes_match(assets);
}

}  // namespace
}  // namespace morvat
