#pragma once

// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]): the application's own version, as
// the shell reports it, and the published versions the updater compares it with.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvat {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers; empty for a release
    std::string build;                     // metadata after '+', kept but never compared

    // Precedence order: numbers first, then a release outranks its pre-releases, then the
    // pre-release identifiers one by one (numeric below alphanumeric, a shorter list below a
    // longer one it begins). Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equal here.
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }

    // The text it was parsed from.
    std::string to_string() const;
};

// Parses exactly one version, with nothing before or after it (no leading "v"; the manifest reader
// drops those). Numbers and numeric pre-release identifiers may not have leading zeros. Fails with
// a text naming the fault and the whole text.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace morvat
