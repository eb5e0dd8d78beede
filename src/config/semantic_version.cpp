/*
 * Parses, orders and prints semantic versions. parse_semantic_version works through the text from
 * the right: first the build metadata after the first '+', then the pre-release identifiers after
 * the first '-', then the three dotted numbers. The local helpers check each part, and parsing
 * stops at the first bad one. The spaceship operator compares by precedence only and relies on the
 * parser having refused leading zeros, while to_string rebuilds the text from the parsed parts.
 */
#include "config/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace morvat {
namespace {

// Empty text does not count as digits, so an empty identifier, such as the middle piece of "1..2",
// is refused.
bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Checks run in this order: non-digits, then a leading zero (a lone "0" passes), then overflow.
// For example, "18446744073709551616" is one past the uint64 maximum, so from_chars reports it out
// of range and it fails as too large.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part)) return make_error("the " + std::string(what) + " number is not a number");
    if (part.size() > 1 && part.front() == '0') {
        return make_error("the " + std::string(what) + " number has a leading zero");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) {
        return make_error("the " + std::string(what) + " number is too large");
    }
    return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        // Empty pieces are kept, so "" yields one empty part and "a." yields two, which lets the
        // callers reject empty identifiers.
        parts.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (pre_release.empty() || other.pre_release.empty()) {
        // A release is newer than any of its pre-releases.
        return pre_release.empty() <=> other.pre_release.empty();
    }
    const auto n = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = pre_release[i];
        const auto& b = other.pre_release[i];
        const bool a_num = is_digits(a);
        const bool b_num = is_digits(b);
        // For example, "9" against "10" differs in length, 1 versus 2, and so compares less
        // without either being converted.
        if (a_num && b_num) {
            // No leading zeros were allowed, so the longer number is the larger one.
            if (auto c = a.size() <=> b.size(); c != 0) return c;
            if (auto c = a <=> b; c != 0) return c;
        } else if (a_num != b_num) {
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a <=> b; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list is greater, so 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::string SemanticVersion::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (text.empty()) return make_error("empty string, expected a semver version");
    SemanticVersion v;
    std::string_view rest = text;
    // Build metadata is cut off first because it may itself contain '-', which would otherwise be
    // read as the start of a pre-release; for example, "1.0.0+x-y" has no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!is_identifier(id))
                return make_error("invalid build metadata in `" + std::string(text) + "`");
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first '-' splits, so later dashes stay inside identifiers, as in "1.0.0-rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id))
                return make_error("invalid pre-release in `" + std::string(text) + "`");
            if (is_digits(id) && id.size() > 1 && id.front() == '0') {
                return make_error("a numeric pre-release identifier has a leading zero in `" +
                                  std::string(text) + "`");
            }
            v.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) {
        return make_error("`" + std::string(text) + "` is not of the form MAJOR.MINOR.PATCH");
    }
    const std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = parse_number(core[i], names[i]);
        if (!n) return make_error(n.error() + " in `" + std::string(text) + "`");
        *fields[i] = *n;
    }
    return v;
}

}  // namespace morvat
