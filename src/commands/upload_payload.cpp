/*
 * Decodes the search command's request from JSON into an UploadPayload, either as an object keyed
 * by field name or as a ten-element array in field order. Both forms go through read_field, which
 * maps a field index to one reader (f64, u64, optional u64, optional text or optional byte array).
 * Each reader consumes exactly one value and returns a message, not an exception, for a wrong type
 * or range. The object form keeps one error slot per field and picks the error to report only
 * after the whole object is read. The array form stops reading at its first error but keeps
 * counting elements. extract_payload_argument wraps either form in the argument object and turns
 * syntax exceptions, a missing key and payload faults into one invalid-arguments message.
 */
#include "commands/upload_payload.hpp"

#include <algorithm>
#include <array>

#include "commands/argument_errors.hpp"

namespace morvat {

// Indexed by the Field enum below, so the names must stay in the order of its enumerators;
// match_upload_payload_field and the array form both rely on that order.
const std::string_view upload_payload_fields[upload_payload_field_count] = {
    "angle",         "file",         "file_id",      "input_string", "maximal_score",
    "minimal_score", "window_range", "window_shift", "min_position", "max_position",
};

namespace {

constexpr std::string_view command_name = "morvat_search";
constexpr std::string_view argument_key = "payload";

// Indices into upload_payload_fields and into the object reader's error and set arrays; it is
// unscoped so its values convert to std::size_t in the switch and in required_fields.
enum Field : std::size_t {
    angle,
    file,
    file_id,
    input_string,
    maximal_score,
    minimal_score,
    window_range,
    window_shift,
    min_position,
    max_position,
};

// Required fields, in the order their absence is reported.
constexpr std::array<std::size_t, 5> required_fields = {angle, maximal_score, minimal_score,
                                                        window_range, window_shift};

// The object form reports the bad value whose key sorts first (byte order), as if the entries
// were walked in a key-ordered map.
const std::array<std::size_t, upload_payload_field_count>& fields_in_key_order() {
    // Built once, on the first call, as a function-local static; sorting gives angle, file,
    // file_id, input_string, max_position, maximal_score, min_position, minimal_score,
    // window_range, window_shift, since '_' sorts before 'i'.
    static const auto order = [] {
        std::array<std::size_t, upload_payload_field_count> o{};
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
        std::sort(o.begin(), o.end(), [](std::size_t a, std::size_t b) {
            return upload_payload_fields[a] < upload_payload_fields[b];
        });
        return o;
    }();
    return order;
}

using FieldError = std::optional<std::string>;

FieldError read_f64(JsonReader& reader, double& out) {
    JsonToken token = reader.read_token();
    // Any JSON number is taken, integer or not; null is a type error here because angle and both
    // scores are required.
    if (token.kind != JsonKind::number) return invalid_type_message(token, "f64");
    out = token.number.value;
    return std::nullopt;
}

// An unsigned 64-bit integer: written without fraction or exponent, not negative, below 2^64.
FieldError check_u64(const JsonToken& token, std::uint64_t& out) {
    if (token.kind != JsonKind::number || !token.number.is_integer) {
        return invalid_type_message(token, "u64");
    }
    // Only a nonzero negative is rejected, so "-0" reads as 0; "-3" and 18446744073709551616
    // (2^64, magnitude does not fit) give a value error, while 1.5 already gave a type error
    // above.
    if (!token.number.magnitude_fits || (token.number.negative && token.number.magnitude != 0)) {
        return invalid_value_message(token, "u64");
    }
    out = token.number.magnitude;
    return std::nullopt;
}

FieldError read_u64(JsonReader& reader, std::uint64_t& out) {
    return check_u64(reader.read_token(), out);
}

FieldError read_optional_u64(JsonReader& reader, std::optional<std::uint64_t>& out) {
    JsonToken token = reader.read_token();
    // Null clears the value, so a repeated key whose last value is null leaves the field absent.
    if (token.kind == JsonKind::null) {
        out.reset();
        return std::nullopt;
    }
    std::uint64_t value = 0;
    if (auto error = check_u64(token, value)) return error;
    out = value;
    return std::nullopt;
}

FieldError read_optional_text(JsonReader& reader, std::optional<std::string>& out) {
    JsonToken token = reader.read_token();
    if (token.kind == JsonKind::null) {
        out.reset();
        return std::nullopt;
    }
    if (token.kind != JsonKind::string) return invalid_type_message(token, "a string");
    out = std::move(token.text);
    return std::nullopt;
}

FieldError read_optional_bytes(JsonReader& reader, std::optional<std::vector<std::uint8_t>>& out) {
    // Only an array is read element by element; any other value is one token, either null or a
    // type error.
    if (reader.peek_value() != '[') {
        JsonToken token = reader.read_token();
        if (token.kind == JsonKind::null) {
            out.reset();
            return std::nullopt;
        }
        return invalid_type_message(token, "a sequence");
    }
    // Free an earlier value of a repeated key before the new one grows.
    out.reset();
    JsonContainer array = reader.begin_array();
    std::vector<std::uint8_t> bytes;
    // The capacity comes from the reader's count_flat_elements before any element is read, so the
    // vector is not grown element by element for a large file.
    bytes.reserve(reader.count_flat_elements());
    FieldError error;
    std::uint8_t byte = 0;
    // After the first bad element the rest are skipped rather than returned from, so the reader
    // still ends after the closing bracket and the caller can go on with the next key.
    for (;;) {
        if (!error) reader.read_small_bytes(array, bytes);
        if (!reader.next_element(array)) break;
        if (error) {
            reader.skip_value();
            continue;
        }
        // Elements read_small_byte does not take are read as full tokens and checked here: 255 is
        // kept, 256 and -1 give a value error, and 2.5 or a string gives a type error.
        if (reader.read_small_byte(byte)) {
            bytes.push_back(byte);
            continue;
        }
        JsonToken token = reader.read_token();
        if (token.kind != JsonKind::number || !token.number.is_integer) {
            error = invalid_type_message(token, "u8");
        } else if (!token.number.magnitude_fits || token.number.magnitude > 255 ||
                   (token.number.negative && token.number.magnitude != 0)) {
            error = invalid_value_message(token, "u8");
        } else {
            bytes.push_back(static_cast<std::uint8_t>(token.number.magnitude));
        }
    }
    // On error `out` stays reset, so an earlier good value of a repeated key is not kept either.
    if (error) return error;
    out = std::move(bytes);
    return std::nullopt;
}

// Reads the value of field `index` into `payload` by that field's rule. Null is accepted only
// for the optional fields (it leaves them absent).
FieldError read_field(JsonReader& reader, std::size_t index, UploadPayload& payload) {
    // The cases follow the enum and therefore the array positions: element 4 of the array form is
    // maximal_score.
    switch (index) {
        case angle:
            return read_f64(reader, payload.settings.angle);
        case file:
            return read_optional_bytes(reader, payload.file);
        case file_id:
            return read_optional_text(reader, payload.file_id);
        case input_string:
            return read_optional_text(reader, payload.input_string);
        case maximal_score:
            return read_f64(reader, payload.settings.maximal_score);
        case minimal_score:
            return read_f64(reader, payload.settings.minimal_score);
        case window_range:
            return read_u64(reader, payload.settings.window_range);
        case window_shift:
            return read_u64(reader, payload.settings.window_shift);
        case min_position:
            return read_optional_u64(reader, payload.settings.min_position);
        case max_position:
            return read_optional_u64(reader, payload.settings.max_position);
        // An index outside 0-9 only consumes its value.
        default:
            reader.skip_value();
            return std::nullopt;
    }
}

}  // namespace

std::size_t match_upload_payload_field(std::string_view key) noexcept {
    for (std::size_t i = 0; i < upload_payload_field_count; ++i) {
        if (upload_payload_fields[i] == key) return i;
    }
    return upload_payload_skip;
}

std::string describe_upload_payload() { return "struct UploadPayload"; }

// Reads every entry before judging any, so the fault reported depends on the key order of the
// field names, not on where a key appears in the text.
Result<UploadPayload> read_upload_payload_object(JsonReader& reader) {
    UploadPayload payload;
    std::array<bool, upload_payload_field_count> set{};
    std::array<FieldError, upload_payload_field_count> errors{};

    JsonContainer object = reader.begin_object();
    std::string key;
    while (reader.next_key(object, key)) {
        const std::size_t index = match_upload_payload_field(key);
        if (index == upload_payload_skip) {
            reader.skip_value();
            continue;
        }
        // A repeated key replaces the earlier entry, its error included.
        errors[index] = read_field(reader, index, payload);
        // `set` is true only for a field whose last value read cleanly; a field with an error is
        // reported through `errors`, which are checked before the required list.
        set[index] = !errors[index].has_value();
    }

    // Example: {"window_shift":"x","angle":true} reports the angle error, since angle sorts first;
    // with no errors, a missing angle is reported before a missing maximal_score, in
    // required_fields order.
    for (std::size_t index : fields_in_key_order()) {
        if (errors[index]) return make_error(std::move(*errors[index]));
    }
    for (std::size_t index : required_fields) {
        if (!set[index]) return make_error(missing_field_message(upload_payload_fields[index]));
    }
    return payload;
}

// Positions are field indices; once a field fails or ten have been read, the remaining elements
// are skipped but still counted, so the length message can name the real count.
Result<UploadPayload> read_upload_payload_array(JsonReader& reader) {
    UploadPayload payload;
    FieldError error;
    std::size_t length = 0;

    JsonContainer array = reader.begin_array();
    while (reader.next_element(array)) {
        if (error || length >= upload_payload_field_count) {
            reader.skip_value();
        } else {
            error = read_field(reader, length, payload);
        }
        ++length;
    }
    // A field error wins over a wrong length: [true] reports the type of angle, not that nine
    // elements are missing.
    if (error) return make_error(std::move(*error));
    // Nine elements give the "with 10 elements" message, twelve give "fewer elements in array"
    // with the count 12.
    if (length < upload_payload_field_count) {
        return make_error(invalid_length_message(length, "struct UploadPayload with 10 elements"));
    }
    if (length > upload_payload_field_count) {
        return make_error(invalid_length_message(length, "fewer elements in array"));
    }
    return payload;
}

Result<UploadPayload> read_upload_payload(JsonReader& reader) {
    switch (reader.peek_value()) {
        case '{':
            return read_upload_payload_object(reader);
        case '[':
            return read_upload_payload_array(reader);
        default:
            // Reading the token consumes the scalar, so the message can name what was found;
            // strings, numbers, booleans and null all land here.
            return make_error(invalid_type_message(reader.read_token(), describe_upload_payload()));
    }
}

namespace {

// Arguments that are not an object are skipped whole and then reported as missing the payload key.
Result<UploadPayload> extract_payload_argument(JsonReader& reader) {
    std::optional<Result<UploadPayload>> found;
    try {
        if (reader.peek_value() == '{') {
            JsonContainer arguments = reader.begin_object();
            std::string key;
            while (reader.next_key(arguments, key)) {
                if (key == argument_key) {
                    found.reset();  // the last entry counts; drop an earlier one first
                    found.emplace(read_upload_payload(reader));
                } else {
                    reader.skip_value();
                }
            }
        } else {
            reader.skip_value();
        }
        // A JsonSyntaxError raised anywhere, even after the payload was read, is caught below and
        // takes precedence over a payload fault already held in `found`.
        reader.finish();
    } catch (const JsonSyntaxError& e) {
        return make_error(invalid_arguments_text(command_name, argument_key, e.what()));
    }
    // A missing key and a payload fault get the same invalid-arguments wrapper, with the inner
    // reason as its last part.
    if (!found) {
        return make_error(invalid_arguments_text(command_name, argument_key,
                                                 missing_key_reason(command_name, argument_key)));
    }
    if (!found->ok()) {
        return make_error(invalid_arguments_text(command_name, argument_key, found->error()));
    }
    return std::move(*found).value();
}

}  // namespace

// Both overloads share extract_payload_argument; only the JsonReader's source differs.
Result<UploadPayload> extract_upload_payload(std::string_view args_json) {
    JsonReader reader(args_json);
    return extract_payload_argument(reader);
}

Result<UploadPayload> extract_upload_payload(TextSource& args_json) {
    JsonReader reader(args_json);
    return extract_payload_argument(reader);
}

}  // namespace morvat
