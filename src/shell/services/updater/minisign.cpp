/*
 * Checks minisign signatures with libsodium. The public key and the signature each arrive as
 * base64 of a whole minisign file; each is decoded, split into lines, and its key or signature
 * line is decoded again into an algorithm tag, an 8-byte key ID and the key or signature bytes.
 * verify_minisign then requires matching key IDs, checks the file signature over the data or its
 * BLAKE2b hash, and last checks the global signature that binds the trusted comment to the file
 * signature.
 */
#include "shell/services/updater/minisign.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace morvat::updater {
namespace {

// Decoded key line: 2-byte tag, 8-byte ID, 32-byte Ed25519 key, 42 bytes in all. Decoded signature
// line: 2-byte tag, 8-byte ID, 64-byte signature, 74 bytes.
constexpr std::size_t key_id_bytes = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

struct PublicKey {
    std::array<unsigned char, key_id_bytes> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, key_id_bytes> key_id;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

Result<void> ensure_sodium() {
    // sodium_init is thread-safe and returns 1 once it has already run.
    if (sodium_init() < 0) return make_error("the signature library could not be initialised");
    return {};
}

Result<std::vector<unsigned char>> decode_base64(std::string_view text, std::string_view what) {
    // Every 4 base64 characters yield at most 3 bytes, plus 3 bytes of slack for a final partial
    // group; skipped whitespace only lowers the real count. Example: 8 characters reserve 9 bytes
    // and decode to at most 6.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // The listed whitespace is skipped, and `end` must reach the end of the text, so trailing
    // characters that are not base64 fail the whole input instead of being silently cut off.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return make_error(std::string(what) + " is not valid base64");
    }
    out.resize(length);
    return out;
}

// Splits a minisign file into its lines, dropping one '\r' before each '\n'.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // The loop stops on an empty remainder, so a final newline adds no empty line: "a\r\nb\n"
    // gives {"a", "b"}. Empty lines in the middle are kept and shift the line positions the
    // parsers rely on.
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string hex_key_id(const std::array<unsigned char, key_id_bytes>& id) {
    // minisign shows the ID as a little-endian 64-bit number.
    std::string out;
    char digits[3];
    // Walks the bytes from last to first: ID bytes 01 02 ... 08 print as 0807060504030201. Each
    // byte fills the 3-char buffer with two hex digits and the terminator.
    for (std::size_t i = key_id_bytes; i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", id[i]);
        out += digits;
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
    auto file = decode_base64(base64_text, "the public key");
    if (!file) return std::move(file).take_error();
    auto lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // Only the first two lines are used; any further lines are ignored.
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
        return make_error("the public key is not a minisign public key file");
    }
    auto raw = decode_base64(lines[1], "the public key line");
    if (!raw) return std::move(raw).take_error();
    PublicKey key;
    // Keys accept only the "Ed" tag; the prehashed form exists only for signatures.
    if (raw->size() != 2 + key_id_bytes + key.key.size() || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return make_error("the public key is not an Ed25519 minisign key");
    }
    std::memcpy(key.key_id.data(), raw->data() + 2, key_id_bytes);
    std::memcpy(key.key.data(), raw->data() + 2 + key_id_bytes, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view base64_text) {
    auto file = decode_base64(base64_text, "the signature");
    if (!file) return std::move(file).take_error();
    auto lines =
        lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return make_error("the signature is not a minisign signature file");
    }
    auto raw = decode_base64(lines[1], "the signature line");
    if (!raw) return std::move(raw).take_error();
    Signature sig;
    // "ED" marks a prehashed signature and "Ed" a legacy one; any other tag, or a length other
    // than 74 bytes, is refused.
    if (raw->size() != 2 + key_id_bytes + sig.signature.size() || (*raw)[0] != 'E' ||
        ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
        return make_error("the signature uses an unknown algorithm");
    }
    sig.prehashed = (*raw)[1] == 'D';
    std::memcpy(sig.key_id.data(), raw->data() + 2, key_id_bytes);
    std::memcpy(sig.signature.data(), raw->data() + 2 + key_id_bytes, sig.signature.size());
    // lines_of already removed any '\r', so this is exactly the text the global signature has to
    // cover.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3], "the trusted comment signature");
    if (!global) return std::move(global).take_error();
    if (global->size() != sig.global_signature.size()) {
        return make_error("the trusted comment signature has the wrong length");
    }
    std::memcpy(sig.global_signature.data(), global->data(), global->size());
    return sig;
}

}  // namespace

Result<std::string> minisign_key_id(std::string_view public_key) {
    auto key = parse_public_key(public_key);
    if (!key) return std::move(key).take_error();
    return hex_key_id(key->key_id);
}

Result<void> verify_minisign(std::span<const unsigned char> data, std::string_view signature,
                             std::string_view public_key) {
    if (auto ok = ensure_sodium(); !ok) return ok;
    auto key = parse_public_key(public_key);
    if (!key) return make_error("the configured update key cannot be read: " + key.error());
    auto sig = parse_signature(signature);
    if (!sig) return make_error("the update signature cannot be read: " + sig.error());
    // Compared before any cryptography, so a key mismatch reports both IDs instead of a bare
    // verification failure.
    if (sig->key_id != key->key_id) {
        return make_error("the update was signed with key " + hex_key_id(sig->key_id) +
                          ", not with the configured key " + hex_key_id(key->key_id));
    }

    int file_check;
    if (sig->prehashed) {
        // The prehashed form signs the unkeyed BLAKE2b hash at its maximum output length, 64
        // bytes, so the same length must be produced here.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        file_check = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                                 key->key.data());
    } else {
        file_check = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                                 key->key.data());
    }
    if (file_check != 0)
        return make_error("the update signature does not match the downloaded package");

    // The trusted comment is covered by a signature over the file signature followed by the
    // comment.
    std::vector<unsigned char> global_message(sig->signature.begin(), sig->signature.end());
    // The two parts are joined with no separator between them.
    global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    // Reached only after the file signature has passed.
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0) {
        return make_error("the trusted comment of the update signature has been altered");
    }
    return {};
}

}  // namespace morvat::updater
