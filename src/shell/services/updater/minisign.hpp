#pragma once

// Verification of minisign signatures (Ed25519), in both forms the minisign tool writes:
// prehashed ("ED": the signature covers the BLAKE2b-512 hash of the file) and legacy ("Ed": it
// covers the file itself). The trusted comment is covered by a second, global signature.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat::updater {

// `public_key` is the base64 text of a whole minisign public-key file (comment line and key
// line); `signature` the base64 text of a whole signature file (four lines). Whitespace inside the
// base64 text is skipped. Succeeds only when both decode, name the same key and both signatures
// verify; otherwise fails with a text saying which step failed. Thread-safe.
Result<void> verify_minisign(std::span<const unsigned char> data, std::string_view signature,
                             std::string_view public_key);

// The key's ID as minisign prints it (16 upper-case hex digits), or the error if the text does not
// hold a minisign public key.
Result<std::string> minisign_key_id(std::string_view public_key);

}  // namespace morvat::updater
