// libFuzzer target: the argument decoders read page-supplied text, so every input must end in a
// payload or an error text, never a crash, a hang or a read outside the text. A second JSON
// reader serves as the oracle: text the decoder accepts (or refuses for its values, not its
// syntax) must be valid JSON to it, and the values it finds must be those the decoder returned.
// The same text streamed in small pieces must give exactly what the whole text gives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "commands/upload_payload.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void compare_with_oracle(const nlohmann::json& args, const morvat::UploadPayload& payload) {
    const auto& p = args.at("payload");
    if (!p.is_object()) return;
    check(p.at("angle").get<double>() == payload.settings.angle);
    check(p.at("window_range").get<std::uint64_t>() == payload.settings.window_range);
    if (auto it = p.find("file"); it != p.end() && !it->is_null()) {
        check(payload.file && it->get<std::vector<std::uint8_t>>() == *payload.file);
    } else {
        check(!payload.file);
    }
    if (auto it = p.find("input_string"); it != p.end() && !it->is_null()) {
        check(payload.input_string && it->get<std::string>() == *payload.input_string);
    }
}

// Hands the text over in pieces of 1 to 7 bytes, the sizes taken from the text itself.
class PieceSource final : public morvat::TextSource {
public:
    explicit PieceSource(std::string_view text) : m_text(text) {}
    bool read(std::string& out) override {
        if (m_at == m_text.size()) return false;
        const std::size_t n = std::min<std::size_t>(
            1 + static_cast<unsigned char>(m_text[m_at]) % 7, m_text.size() - m_at);
        out.append(m_text.substr(m_at, n));
        m_at += n;
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

void check_streamed_equals_whole(std::string_view text,
                                 const morvat::Result<morvat::UploadPayload>& whole) {
    PieceSource source(text);
    const auto streamed = morvat::extract_upload_payload(source);
    check(streamed.ok() == whole.ok());
    if (whole.ok()) {
        check(*streamed == *whole);
    } else {
        check(streamed.error() == whole.error());
    }
}

// The integer arguments of the fetch commands, read from the same text.
void check_integer_arguments(std::string_view text) {
    auto values = morvat::extract_int64_arguments("fetch_evaluations", text, {"limit", "offset"});
    if (!values.ok()) {
        check(values.error().rfind("invalid args `limit` for command `fetch_evaluations`: ", 0) ==
                  0 ||
              values.error().rfind("invalid args `offset` for command `fetch_evaluations`: ", 0) ==
                  0);
        return;
    }
    const auto args = nlohmann::json::parse(text, nullptr, false);
    check(!args.is_discarded());
    check(args.at("limit").get<std::int64_t>() == (*values)[0]);
    check(args.at("offset").get<std::int64_t>() == (*values)[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_integer_arguments(text);
    auto payload = morvat::extract_upload_payload(text);
    check_streamed_equals_whole(text, payload);
    const std::string prefix = "invalid args `payload` for command `morvat_search`: ";
    if (!payload.ok()) {
        check(payload.error().rfind(prefix, 0) == 0);
        // Without a position the refusal is about a value: the text itself is JSON.
        if (payload.error().find(" at line ") == std::string::npos) {
            check(!nlohmann::json::parse(text, nullptr, false).is_discarded());
        }
        return 0;
    }
    // Each byte of the file costs at least one digit in the text.
    check(!payload->file || payload->file->size() <= size);
    const auto args = nlohmann::json::parse(text, nullptr, false);
    check(!args.is_discarded());
    compare_with_oracle(args, *payload);
    return 0;
}
