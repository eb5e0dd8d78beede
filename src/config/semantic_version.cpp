#include "config/semantic_version.hpp"

#include <algorithm>

#include "config/decimal_number.hpp"

namespace morvat {

namespace {

// Dot-separated identifiers of ASCII letters, digits and hyphens, none empty.
bool is_identifier_text(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('.', start), text.size());
        if (end == start) return false;
        for (char c : text.substr(start, end - start)) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string SemanticVersion::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (!is_identifier_text(version.build))
            return make_error("invalid build part in \"" + std::string(text) + "\"");
    }
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
        if (!is_identifier_text(version.pre_release)) {
            return make_error("invalid pre-release part in \"" + std::string(text) + "\"");
        }
    }
    std::size_t first = core.find('.');
    std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos)
        return make_error("\"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    auto major = parse_decimal_number(core.substr(0, first), "major");
    if (!major) return std::move(major).take_error();
    auto minor = parse_decimal_number(core.substr(first + 1, second - first - 1), "minor");
    if (!minor) return std::move(minor).take_error();
    auto patch = parse_decimal_number(core.substr(second + 1), "patch");
    if (!patch) return std::move(patch).take_error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace morvat
