#pragma once

// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence order, used to
// decide whether a published version is newer than the running one.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvat::updater {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
    std::string build;                    // metadata after '+', kept but never compared

    // Precedence order: numbers first, then a release outranks its pre-releases, then the
    // pre-release identifiers one by one (numeric below alphanumeric). Build metadata is ignored,
    // so 1.0.0+a and 1.0.0+b are equal here.
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }

    std::string to_string() const;
};

// Parses exactly one version, with nothing before or after it (no leading "v"; the manifest reader
// drops those). Numeric parts may not have leading zeros. Fails with a text naming the fault.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace morvat::updater
