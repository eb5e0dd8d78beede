#pragma once

// The hits a search keeps: one record per selected window, gathered in a G list and a C list and
// handed to a sink (the results store) in batches.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace morvat {

// One value of a hit record: Number, Text or Boolean, in this order.
using HitValue = std::variant<double, std::string, bool>;

// One selected window. Consumers that work by key ("score", "position", "sequence",
// "is_palindrome") use value(); the fields are the same values.
struct HitRecord {
    double score = 0.0;
    double position = 0.0;  // 0-based byte offset of the window start in the normalised sequence
    std::string sequence;   // the window's text (UTF-8)
    bool is_palindrome = false;

    std::optional<HitValue> value(std::string_view key) const {
        if (key == "score") return HitValue(std::in_place_index<0>, score);
        if (key == "position") return HitValue(std::in_place_index<0>, position);
        if (key == "sequence") return HitValue(std::in_place_index<1>, sequence);
        if (key == "is_palindrome") return HitValue(std::in_place_index<2>, is_palindrome);
        return std::nullopt;
    }
};

using HitList = std::vector<HitRecord>;

// Takes one batch: the G list and the C list, both only read. The engine calls it whenever either
// list reaches 480 records and once more at the end; a failure ends the scan.
using HitSink = std::function<Result<void>(const HitList& g_hits, const HitList& c_hits)>;

}  // namespace morvat
