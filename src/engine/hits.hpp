#pragma once

// The hits a search keeps: one record per selected window, gathered in a G list and a C list and
// handed to a sink (the results store) in batches.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace morvat {

// One selected window. The store keeps `hairpin` in the column `is_palindrome`.
struct HitRecord {
    double score = 0.0;
    std::uint64_t position =
        0;                 // 0-based byte offset of the window start in the normalised sequence
    std::string sequence;  // the window's text (UTF-8)
    bool hairpin = false;  // the hairpin test found one (it runs only for some scores)

    bool operator==(const HitRecord&) const = default;
};

using HitList = std::vector<HitRecord>;

// Takes one batch: the G list and the C list, both only read. The engine calls it whenever either
// list reaches 480 records and once more at the end; a failure ends the scan.
using HitSink = std::function<Result<void>(const HitList& g_hits, const HitList& c_hits)>;

}  // namespace morvat
