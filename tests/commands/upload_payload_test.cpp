/*
 * Checks that extract_upload_payload turns a command's argument text into an UploadPayload in two
 * ways: from one whole string, and from a TextSource that hands the same text over in small
 * pieces. Both ways must agree on every decoded value and on every error message. Accepted cases
 * compare the result with a payload built by hand. Refused cases compare the full error text after
 * the shared prefix, including the line and column of syntax errors. PieceSource drives the
 * streaming path and can also announce a remaining size, which the large-file test uses to bound
 * the reserved capacity of the byte vector.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/upload_payload.hpp"

namespace morvat {
namespace {

// Every refusal begins with this text, so the tables below hold only the part that follows it.
const std::string prefix = "invalid args `payload` for command `morvat_search`: ";

// A request whose payload object holds `fields` (a JSON object body without braces).
std::string request(const std::string& fields) { return "{\"payload\":{" + fields + "}}"; }

// The five keys that the missing-field cases show to be required, with the values base_payload
// sets. Cases append further keys after it, each starting with a comma.
const std::string required =
    R"("angle":30,"maximal_score":2,"minimal_score":0.5,"window_range":10,"window_shift":2)";

// The payload that decoding `required` alone must give. Every optional stays default-constructed,
// which means absent.
UploadPayload base_payload() {
    UploadPayload p;
    p.settings.angle = 30.0;
    p.settings.maximal_score = 2.0;
    p.settings.minimal_score = 0.5;
    p.settings.window_range = 10;
    p.settings.window_shift = 2;
    return p;
}

// Hands the text over `piece` bytes at a time, with an empty piece now and then, the way a
// request body arrives while it streams in.
class PieceSource final : public TextSource {
public:
    // `announced` is the total size claimed up front. Without it, remaining_at_most reports no
    // bound at all.
    PieceSource(std::string text, std::size_t piece, std::optional<std::size_t> announced = {})
        : m_text(std::move(text)), m_piece(piece), m_announced(announced) {}

    // Appends to `out` instead of replacing it, and returns false only once all the text has been
    // handed over. Every third call that still has text returns true with nothing added. For
    // example, "abcdefg" in pieces of 3 reads as "abc", "def", an empty piece, "g", then false.
    bool read(std::string& out) override {
        if (m_at == m_text.size()) return false;
        if (++m_reads % 3 == 0) return true;  // an empty piece
        const std::size_t n = std::min(m_piece, m_text.size() - m_at);
        out.append(m_text, m_at, n);
        m_at += n;
        return true;
    }
    // The announced size minus the bytes already handed over. An announced SIZE_MAX therefore
    // stays near the largest value throughout.
    std::optional<std::size_t> remaining_at_most() const override {
        if (!m_announced) return std::nullopt;
        return *m_announced - m_at;
    }

private:
    std::string m_text;
    std::size_t m_piece;
    std::optional<std::size_t> m_announced;
    // Number of bytes handed over so far. It also serves as the start offset of the next piece.
    std::size_t m_at = 0;
    // Counts only the calls made while text was left, so the empty pieces fall on calls 3, 6, 9
    // and so on.
    std::size_t m_reads = 0;
};

// Piece sizes that split tokens everywhere: numbers, escapes, UTF-8 sequences, literals.
constexpr std::size_t piece_sizes[] = {1, 2, 3, 5, 64};

// One accepted case: a name for SCOPED_TRACE, the argument text, and the payload it must decode
// to.
struct Accepted {
    const char* name;
    std::string args;
    UploadPayload expected;
};

TEST(ExtractUploadPayload, DecodesTheAcceptedShapes) {
    // Applies `change` to a copy of base_payload, so that each case states only how it differs
    // from the required fields alone.
    auto with = [](auto change) {
        UploadPayload p = base_payload();
        change(p);
        return p;
    };
    const std::vector<Accepted> cases = {
        {"required fields only", request(required), base_payload()},
        {"every field, whitespace between tokens",
         " {\n \"payload\" : { \"angle\" : -45 , \"file\" : [ 71 , 0 , 255 ] , \"file_id\" : "
         "\"seq.fa\" ,"
         " \"input_string\" : \"GGGA\" , \"maximal_score\" : 1.5e0 , \"minimal_score\" : -2 ,"
         " \"window_range\" : 18446744073709551615 , \"window_shift\" : 1 ,"
         " \"min_position\" : 0 , \"max_position\" : 100 } } ",
         [] {
             // Built from a blank payload because every required value differs from base_payload.
             // window_range takes 2^64-1, the largest u64, which must decode without overflow.
             UploadPayload p;
             p.settings.angle = -45.0;
             p.file = std::vector<std::uint8_t>{71, 0, 255};
             p.file_id = "seq.fa";
             p.input_string = "GGGA";
             p.settings.maximal_score = 1.5;
             p.settings.minimal_score = -2.0;
             p.settings.window_range = 18446744073709551615u;
             p.settings.window_shift = 1;
             p.settings.min_position = 0;
             p.settings.max_position = 100;
             return p;
         }()},
        {"keys outside the list are skipped, whatever their value",
         request(required +
                 R"(,"radius":9,"inputString":"AC","extra":[1,[2,{"x":null}]],"o":{"a":"b"})"),
         base_payload()},
        {"null optionals are absent",
         request(
             required +
             R"(,"file":null,"file_id":null,"input_string":null,"min_position":null,"max_position":null)"),
         base_payload()},
        {"empty file and empty texts are present values",
         request(required + R"(,"file":[],"file_id":"","input_string":"")"),
         with([](UploadPayload& p) {
             // Empty arrays and empty strings decode to present but empty values, unlike null,
             // which leaves the field absent.
             p.file = std::vector<std::uint8_t>{};
             p.file_id = "";
             p.input_string = "";
         })},
        {"a repeated key counts with its last value",
         request(R"("angle":"bad",)" + required + R"(,"window_range":7,"file":[1,2],"file":[3])"),
         with([](UploadPayload& p) {
             // The leading "angle":"bad" is overridden by the later angle in `required`, so its
             // wrong type is never reported. The two `file` entries give {3}, not {1,2,3}.
             p.settings.window_range = 7;
             p.file = std::vector<std::uint8_t>{3};
         })},
        {"a repeated payload counts with its last value",
         R"({"payload":{"angle":"x"},"payload":{)" + required + "}}", base_payload()},
        {"window_range 0 and -0 decode (the search refuses a shift of 0 itself)",
         request(
             R"("angle":30,"maximal_score":2,"minimal_score":0.5,"window_range":-0,"window_shift":0)"),
         with([](UploadPayload& p) {
             // -0 is accepted as the integer 0 for a u64 field. A window_shift of 0 also decodes
             // at this stage.
             p.settings.window_range = 0;
             p.settings.window_shift = 0;
         })},
        {"escaped strings are unescaped",
         request(required + R"(,"file_id":"a\\b\u00e9\ud83d\ude00.fa")"),
         with([](UploadPayload& p) { p.file_id = "a\\b\xC3\xA9\xF0\x9F\x98\x80.fa"; })},
        {"array form in field order, null for absent optionals",
         R"({"payload":[30,null,null,"ACGT",2,0.5,10,2,null,7]})", with([](UploadPayload& p) {
             // The array positions follow the field indexes that match_upload_payload_field
             // returns: angle is 0, input_string is 3 ("ACGT") and max_position is 9 (7). Required
             // fields hold the base values, and null leaves an optional absent.
             p.input_string = "ACGT";
             p.settings.max_position = 7;
         })},
    };
    // Each case is decoded once from the whole string, then once for every piece size. The
    // streamed result must equal the same expected payload.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = extract_upload_payload(c.args);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(*result == c.expected);
        for (std::size_t piece : piece_sizes) {
            SCOPED_TRACE("in pieces of " + std::to_string(piece));
            // No size is announced here, so the reader learns the end only when read returns
            // false.
            PieceSource source(c.args, piece);
            auto streamed = extract_upload_payload(source);
            ASSERT_TRUE(streamed.ok()) << streamed.error();
            EXPECT_TRUE(*streamed == c.expected);
        }
    }
}

// One refused case: its name, its argument text, and the exact message expected after `prefix`.
struct Refused {
    const char* name;
    std::string args;
    std::string reason;  // what follows the invalid-arguments prefix
};

// The messages pin the reader's rules. A syntax error anywhere beats every other error, and a
// value error beats a missing field. Among bad values, the key that sorts first by bytes is
// reported. For example, "max_position" sorts before "maximal_score" because '_' is below 'i'.
// Required fields are reported missing in the fixed order angle, maximal_score, minimal_score,
// window_range, window_shift. In "unterminated", the text is 20 characters long, so the end of
// input falls at column 21. In the nested case, the brackets start at column 17, and column 143
// holds the 127th '['. Counting the two objects, that makes 129 open levels, one past the limit of
// 128, even though the key is skipped.
TEST(ExtractUploadPayload, RefusesWithTheReadersMessage) {
    const std::vector<Refused> cases = {
        // Locating the argument and the payload's own type.
        {"no payload key", R"({"other":1})", "command morvat_search missing required key payload"},
        {"arguments not an object", "[]", "command morvat_search missing required key payload"},
        {"payload string", R"({"payload":"x"})",
         R"(invalid type: string "x", expected struct UploadPayload)"},
        {"payload number", R"({"payload":5})",
         "invalid type: integer `5`, expected struct UploadPayload"},
        {"payload boolean", R"({"payload":true})",
         "invalid type: boolean `true`, expected struct UploadPayload"},
        {"payload null", R"({"payload":null})",
         "invalid type: null, expected struct UploadPayload"},

        // Missing fields, in the stated order.
        {"empty object", request(""), "missing field `angle`"},
        {"camelCase keys only",
         request(R"("angle":1,"maximalScore":2,"minimalScore":0,"windowRange":10,"windowShift":2)"),
         "missing field `maximal_score`"},
        {"no minimal_score",
         request(R"("angle":1,"maximal_score":2,"window_range":1,"window_shift":1)"),
         "missing field `minimal_score`"},
        {"no window_shift",
         request(R"("angle":1,"maximal_score":2,"minimal_score":0,"window_range":1)"),
         "missing field `window_shift`"},

        // Value rules.
        {"window_range 10.0", request(R"("angle":1,"window_range":10.0)"),
         "invalid type: floating point `10.0`, expected u64"},
        {"window_range 1e1", request(R"("angle":1,"window_range":1e1)"),
         "invalid type: floating point `10.0`, expected u64"},
        {"window_range -5", request(R"("angle":1,"window_range":-5)"),
         "invalid value: integer `-5`, expected u64"},
        {"window_range 2^64", request(R"("angle":1,"window_range":18446744073709551616)"),
         "invalid value: integer `18446744073709551616`, expected u64"},
        {"window_shift string", request(R"("window_shift":"2")"),
         R"(invalid type: string "2", expected u64)"},
        {"min_position boolean", request(R"("min_position":false)"),
         "invalid type: boolean `false`, expected u64"},
        {"angle null", request(R"("angle":null)"), "invalid type: null, expected f64"},
        {"angle string with escapes", request(R"("angle":"3\"0\n")"),
         R"(invalid type: string "3\"0\n", expected f64)"},
        {"maximal_score object", request(R"("maximal_score":{})"),
         "invalid type: map, expected f64"},
        {"file_id number", request(R"("file_id":7)"),
         "invalid type: integer `7`, expected a string"},
        {"input_string array", request(R"("input_string":["A"])"),
         "invalid type: sequence, expected a string"},
        {"file as text", request(R"("file":"ACGT")"),
         R"(invalid type: string "ACGT", expected a sequence)"},
        {"file object", request(R"("file":{"0":1})"), "invalid type: map, expected a sequence"},
        {"file byte 256", request(R"("file":[1,256,-1])"),
         "invalid value: integer `256`, expected u8"},
        {"file byte -1", request(R"("file":[-1])"), "invalid value: integer `-1`, expected u8"},
        {"file byte fraction", request(R"("file":[1.5])"),
         "invalid type: floating point `1.5`, expected u8"},
        {"file byte 1.0", request(R"("file":[1.0])"),
         "invalid type: floating point `1.0`, expected u8"},
        {"file nested array", request(R"("file":[[1]])"), "invalid type: sequence, expected u8"},
        {"file byte null", request(R"("file":[null])"), "invalid type: null, expected u8"},

        // A value error wins over a missing field; among bad values the first key in byte order.
        {"bad angle, no window_shift", request(R"("angle":"x")"),
         R"(invalid type: string "x", expected f64)"},
        {"bad values reported by key order", request(R"("window_range":-1,"file_id":1,"angle":2)"),
         "invalid type: integer `1`, expected a string"},
        {"max_position sorts before maximal_score",
         request(R"("maximal_score":"m","max_position":-1)"),
         "invalid value: integer `-1`, expected u64"},
        {"min_position sorts before minimal_score",
         request(R"("minimal_score":"m","min_position":1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {"a later bad duplicate wins", request(required + R"(,"angle":true)"),
         "invalid type: boolean `true`, expected f64"},

        // Array form.
        {"array of 9", R"({"payload":[30,null,null,"A",2,0.5,10,2,null]})",
         "invalid length 9, expected struct UploadPayload with 10 elements"},
        {"empty array", R"({"payload":[]})",
         "invalid length 0, expected struct UploadPayload with 10 elements"},
        {"array of 11", R"({"payload":[30,null,null,"A",2,0.5,10,2,null,null,"x"]})",
         "invalid length 11, expected fewer elements in array"},
        {"array: first bad element ends it", R"({"payload":[30,"f",null]})",
         R"(invalid type: string "f", expected a sequence)"},
        {"array: required null", R"({"payload":[null,null,null,null,2,0.5,10,2,null,null]})",
         "invalid type: null, expected f64"},
        {"array: bad element beats the length", R"({"payload":[30,null,null,null,2,0.5,-10]})",
         "invalid value: integer `-10`, expected u64"},

        // Text that is not JSON at all.
        {"syntax error anywhere wins", request(required + R"(,"file":[1,2,]})"),
         "trailing comma at line 1 column 109"},
        {"unterminated", R"({"payload":{"angle":)",
         "EOF while parsing a value at line 1 column 21"},
        {"garbage", "payload", "expected value at line 1 column 1"},
        {"an unknown key nested 100,000 deep",
         R"({"payload":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
         "JSON nested deeper than 128 levels at line 1 column 143"},
        {"position counted over several lines", "{\n \"payload\": {\n  \"file\": [1,\n 2 ,]\n}}",
         "trailing comma at line 4 column 5"},
        {"position after a long line",
         "{\"payload\":{\"file_id\":\"" + std::string(200, 'x') + "\"\n,\n\n  ]",
         "key must be a string at line 4 column 3"},
        {"bad UTF-8 in a string", request("\"file_id\":\"a\xC3\"}"),
         "invalid UTF-8 in string at line 1 column 25"},
        {"cut in an escape", R"({"payload":{"file_id":"\u00)",
         "unexpected end of hex escape at line 1 column 26"},
    };
    // Each refusal must carry the same message, with the same line and column, whether the text is
    // read whole or in pieces.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = extract_upload_payload(c.args);
        // ASSERT rather than EXPECT, because calling error() is only meaningful on a failed
        // result.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), prefix + c.reason);
        // A streamed text is refused with the same message, at the same position.
        for (std::size_t piece : piece_sizes) {
            SCOPED_TRACE("in pieces of " + std::to_string(piece));
            PieceSource source(c.args, piece);
            auto streamed = extract_upload_payload(source);
            ASSERT_FALSE(streamed.ok());
            EXPECT_EQ(streamed.error(), prefix + c.reason);
        }
    }
}

// Decodes a 300,000-element byte array, from the whole string and streamed, and checks both that
// every byte is kept and how much memory the vector reserves.
TEST(ExtractUploadPayload, ReadsALargeFileByteForByte) {
    // The byte values vary along the array. For example, i = 1 gives 7919 % 256 = 239, so most
    // values from 0 to 255 appear, including multi-digit ones.
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7919) % 256);
    std::string text = R"({"payload":{"file_id":"big.fa","file":[)";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Before every index divisible by 3, the separator is " ,\n" instead of ",", so spaces and
        // newlines fall inside the array and get cut by the pieces.
        if (i) text += i % 3 ? "," : " ,\n";
        text += std::to_string(bytes[i]);
    }
    // The required fields follow the file array, so the array must be fully read before those keys
    // are even seen.
    text += "]," + required + "}}";
    auto result = extract_upload_payload(text);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->file.has_value());
    // Compares the whole vector, so a single dropped, duplicated or truncated byte fails the test.
    EXPECT_TRUE(*result->file == bytes);

    // Streamed in pieces that cut numbers and separators, with and without a size announced.
    // Without one nothing is reserved past what has arrived (the bytes grow as they come). The
    // announced size is only a hint for reserving memory: an exact one bounds the reserve, and
    // one far above the truth (up to the largest a part's address can say) costs no more than
    // what has arrived and a bounded step.
    struct Announced {
        const char* name;
        std::optional<std::size_t> size;
        std::size_t capacity_at_most;
    };
    // What has arrived (a piece) and the step of 256 Mi elements.
    const std::size_t loose = (std::size_t{256} << 20) + 4093;
    // Without an announcement, the bound is twice the byte count, which allows for ordinary vector
    // growth. With an exact announcement, the bound is about half the text size. Each element
    // takes at least a digit and a comma, so that is an upper limit on the number of bytes.
    const Announced announced[] = {
        {"none", std::nullopt, 2 * bytes.size()},
        {"exact", text.size(), text.size() / 2 + 2},
        {"four times the truth", text.size() * 4, loose},
        {"2^40", std::size_t{1} << 40, loose},
        {"the largest", SIZE_MAX, loose},
    };
    for (const auto& a : announced) {
        SCOPED_TRACE(a.name);
        // Pieces of 4093 bytes, the same piece size counted in `loose`.
        PieceSource source(text, 4093, a.size);
        auto streamed = extract_upload_payload(source);
        ASSERT_TRUE(streamed.ok()) << streamed.error();
        ASSERT_TRUE(streamed->file.has_value());
        EXPECT_TRUE(*streamed->file == bytes);
        // Checks that an inflated announcement, up to SIZE_MAX, never makes the reader reserve
        // more than the stated bound.
        EXPECT_LE(streamed->file->capacity(), a.capacity_at_most);
    }
}

// The indexes 0, 3 and 9 are the same positions the array form uses. Any key that differs in case,
// spelling or trailing space maps to upload_payload_skip, which includes an empty key.
TEST(MatchUploadPayloadField, MatchesExactSnakeCaseNamesOnly) {
    EXPECT_EQ(match_upload_payload_field("angle"), 0u);
    EXPECT_EQ(match_upload_payload_field("input_string"), 3u);
    EXPECT_EQ(match_upload_payload_field("max_position"), 9u);
    for (const char* key : {"Angle", "inputString", "radius", "", "angle "}) {
        EXPECT_EQ(match_upload_payload_field(key), upload_payload_skip) << key;
    }
}

}  // namespace
}  // namespace morvat
