// libFuzzer target: what an update server controls. Each input is read as a manifest, as a
// version, as a publication date, as a signature and as a public key. Nothing may crash; a
// manifest that passes must be usable; and no text can make a package verify that the test key
// never signed, nor a signature verify under a key other than the one that made it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/json_text.hpp"
#include "config/semantic_version.hpp"
#include "shell/services/updater/manifest.hpp"
#include "shell/services/updater/minisign.hpp"

namespace {

using namespace morvat;
using namespace morvat::updater;

void check(bool condition) {
    if (!condition) std::abort();
}

// A key made for this target alone (its secret half was thrown away), and its signature of
// `signed_package`.
constexpr std::string_view test_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEZDNjRBN0QxNTE1N0VFRQpSV1R1ZmhVVmZVckdq"
    "Mm5rUXhKSTlnc0g5ajdXSU0vRVJ4VE9VbjJyaTFPUGtrZVA4U3I0RGFpdAo=";
constexpr std::string_view test_key_id = "8FC64A7D15157EEE";
constexpr std::string_view test_signature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUdWZoVVZmVXJHang1"
    "TlZXd2ZRSkJBYUZqSEc4SmJNa2dudkV4ZC9tVG5KUVRKZ3ptVmloZDlTQXh6RGhVbzFrZ2pYd25TTks2ZGgyNHowVjNs"
    "bWR1S21qRWZndUhUeGdrPQp0cnVzdGVkIGNvbW1lbnQ6IGZ1enogc2VlZApxYmFOd21lV3phdFMxMXVHek96ZGc4Znk0"
    "ZSszR1dMeGQ4cnpIMjB6b0swRXJwQ2xDZ2NTSjlGL2tXT3FyY0dkYThPKzgyTXJzNFBtWWJ4RmRSZ0xEdz09Cg==";
constexpr std::string_view signed_package = "morvat fuzz package\n";
constexpr std::string_view unsigned_package = "morvat fuzz package, altered\n";

std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

void check_manifest(std::string_view text) {
    static const SemanticVersion running = *parse_semantic_version("0.5.9");
    auto info = read_manifest(text, running, "linux-x86_64");
    if (json_nesting_exceeds(text)) check(!info.ok());
    if (!info.ok()) return;
    check(info->raw_json.is_object());
    (void)info->raw_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto published = parse_semantic_version(info->version);
    check(published.ok());
    check(info->available == (*published > running));
    // An available update carries the package address and signature of this target's entry as
    // the manifest wrote them, empty texts included: verifying the package refuses those later.
    if (info->available) {
        const auto platforms = info->raw_json.find("platforms");
        const nlohmann::json& entry = platforms != info->raw_json.end() && !platforms->is_null()
                                          ? platforms->at("linux-x86_64")
                                          : info->raw_json;
        check(entry.at("url") == info->download_url);
        check(entry.at("signature") == info->signature);
    } else {
        check(info->download_url.empty() && info->signature.empty());
    }
    if (info->date) check(check_rfc3339(*info->date).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_manifest(text);

    // A version that parses is written back exactly as it was given.
    if (auto version = parse_semantic_version(text); version.ok()) {
        check(version->to_string() == text);
        check(*parse_semantic_version(version->to_string()) == *version);
    }
    (void)check_rfc3339(text);

    // As a signature: never for a package the key did not sign.
    check(!verify_minisign(bytes(unsigned_package), text, test_key).ok());
    (void)verify_minisign(bytes(signed_package), text, test_key);
    // As a key: the real signature verifies only under the key that made it.
    check(!verify_minisign(bytes(unsigned_package), test_signature, text).ok());
    if (verify_minisign(bytes(signed_package), test_signature, text).ok()) {
        auto id = minisign_key_id(text);
        check(id.ok() && *id == test_key_id);
    }
    return 0;
}
