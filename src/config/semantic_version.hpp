#pragma once

// The application's own version, as the shell reports it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvat {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the leading "-"; empty when absent
    std::string build;        // without the leading "+"; empty when absent

    std::string to_string() const;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (numbers without leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace morvat
