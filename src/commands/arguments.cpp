/*
 * Reads a JSON argument object once, keeping for each wanted key the checked result of its value
 * and skipping every other member. The results are then reported in the caller's key order. The
 * two public overloads differ only in where the reader gets its text, and both go through
 * extract_from.
 */
#include "commands/arguments.hpp"

#include <limits>
#include <optional>
#include <string>

#include "commands/argument_errors.hpp"
#include "commands/json_reader.hpp"

namespace morvat {
namespace {

// A token that is not an integer (a string, or a number with a fraction or exponent) is a type
// error, and an integer outside i64 is a value error. The bound is one larger for negatives:
// `-9223372036854775808` has magnitude 2^63, which equals the limit and is accepted, while
// `9223372036854775808` exceeds 2^63-1 and is refused.
Result<std::int64_t> check_int64(const JsonToken& token) {
    if (token.kind != JsonKind::number || !token.number.is_integer) {
        return make_error(invalid_type_message(token, "i64"));
    }
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
        (token.number.negative ? 1 : 0);
    if (!token.number.magnitude_fits || token.number.magnitude > limit) {
        return make_error(invalid_value_message(token, "i64"));
    }
    if (!token.number.negative) return static_cast<std::int64_t>(token.number.magnitude);
    // Negate in unsigned arithmetic so that -2^63 does not overflow.
    return static_cast<std::int64_t>(0 - token.number.magnitude);
}

Result<std::vector<std::int64_t>> extract_from(std::string_view command, JsonReader& reader,
                                               std::initializer_list<std::string_view> keys) {
    // One slot per key. A repeated key emplaces over its earlier result, so only its last value
    // counts.
    std::vector<std::optional<Result<std::int64_t>>> found(keys.size());
    if (keys.size() == 0) return std::vector<std::int64_t>{};
    try {
        // Text that is not an object is still read through, so its syntax is checked, and then
        // every key reports as missing.
        if (reader.peek_value() == '{') {
            JsonContainer arguments = reader.begin_object();
            std::string key;
            while (reader.next_key(arguments, key)) {
                std::size_t index = 0;
                for (std::string_view wanted : keys) {
                    if (wanted == key) break;
                    ++index;
                }
                if (index == keys.size()) {
                    reader.skip_value();
                } else {
                    found[index].emplace(check_int64(reader.read_token()));
                }
            }
        } else {
            reader.skip_value();
        }
        reader.finish();
    } catch (const JsonSyntaxError& e) {
        // A syntax fault anywhere in the text is reported under the first key.
        return make_error(invalid_arguments_text(command, *keys.begin(), e.what()));
    }

    std::vector<std::int64_t> values;
    values.reserve(keys.size());
    std::size_t index = 0;
    // Walking the slots in key order makes the first missing or bad key decide the error, even
    // when a later key's fault came earlier in the text.
    for (std::string_view key : keys) {
        const auto& slot = found[index++];
        if (!slot)
            return make_error(
                invalid_arguments_text(command, key, missing_key_reason(command, key)));
        if (!slot->ok()) return make_error(invalid_arguments_text(command, key, slot->error()));
        values.push_back(slot->value());
    }
    return values;
}

}  // namespace

Result<std::vector<std::int64_t>> extract_int64_arguments(
    std::string_view command, std::string_view args_json,
    std::initializer_list<std::string_view> keys) {
    JsonReader reader(args_json);
    return extract_from(command, reader, keys);
}

Result<std::vector<std::int64_t>> extract_int64_arguments(
    std::string_view command, TextSource& args_json, std::initializer_list<std::string_view> keys) {
    JsonReader reader(args_json);
    return extract_from(command, reader, keys);
}

}  // namespace morvat
