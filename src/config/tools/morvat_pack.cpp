// Build-time packer: turns the page export into a C++ source holding the brotli-compressed asset
// table, and a PNG into a C++ source holding its RGBA pixels. Runs on the build machine only.
//
//   morvat_pack assets <export folder> <output.cpp> <function name>
//   morvat_pack icon <image.png> <output.cpp> <function name>
//
// The output is rewritten only when its text changes, so an unchanged export recompiles nothing.

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/assets.hpp"

namespace fs = std::filesystem;

namespace {

struct PackedFile {
    std::string key;
    std::vector<std::uint8_t> stream;
    std::size_t decoded_size = 0;
    bool is_script = false;
    std::string hash_text;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::vector<std::uint8_t> old = read_file(path);
        if (old.size() == text.size() && std::equal(old.begin(), old.end(), text.begin())) return;
    }
    fs::create_directories(path.parent_path());
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path);
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                               data.data(), &out_size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::string script_hash_text(const std::vector<std::uint8_t>& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data.data(), data.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// C++ string literal for a key: printable ASCII stays, everything else becomes an octal escape.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void append_bytes(std::ostringstream& out, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(bytes[i]) << ',';
        if (i % 24 == 23) out << '\n';
    }
}

// Chooses a seed and a power-of-two slot count under which no two keys share a slot.
std::pair<std::uint64_t, std::vector<std::int32_t>> build_index(
    const std::vector<PackedFile>& files) {
    std::size_t slot_count = 1;
    while (slot_count < files.size() * 4) slot_count *= 2;
    for (;; slot_count *= 2) {
        for (std::uint64_t seed = 0; seed < 100000; ++seed) {
            std::vector<std::int32_t> slots(slot_count, -1);
            bool clash = false;
            for (std::size_t i = 0; i < files.size() && !clash; ++i) {
                auto& slot = slots[morvat::asset_key_hash(files[i].key, seed) % slot_count];
                if (slot >= 0) clash = true;
                slot = static_cast<std::int32_t>(i);
            }
            if (!clash) return {seed, std::move(slots)};
        }
    }
}

int pack_assets(const fs::path& folder, const fs::path& output, const std::string& function) {
    std::vector<PackedFile> files;
    if (!fs::is_directory(folder)) throw std::runtime_error("no export folder " + folder.string());
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        PackedFile file;
        file.key = "/" + fs::relative(item.path(), folder).generic_string();
        std::vector<std::uint8_t> data = read_file(item.path());
        file.stream = compress(data);
        file.decoded_size = data.size();
        if (item.path().extension() == ".js") {
            file.is_script = true;
            file.hash_text = script_hash_text(data);
        }
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
    auto [seed, slots] = build_index(files);

    std::ostringstream out;
    out << "// Generated by morvat_pack from the page export. Do not edit.\n"
           "#include \"config/assets.hpp\"\n\nnamespace morvat {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "constexpr std::uint8_t stream_" << i << "[] = {\n";
        append_bytes(out, files[i].stream);
        out << "\n};\n";
    }
    if (files.empty()) {
        out << "constexpr std::span<const AssetEntry> entries{};\n";
    } else {
        out << "\nconstexpr AssetEntry entries[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << "    {" << cpp_literal(files[i].key) << ", stream_" << i << ", "
                << files[i].decoded_size << "},\n";
        }
        out << "};\n";
    }
    out << "\nconstexpr std::int32_t slots[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i)
        out << (i % 16 ? " " : "\n    ") << slots[i] << ',';
    out << "\n};\n";
    std::size_t script_count =
        std::count_if(files.begin(), files.end(), [](const PackedFile& f) { return f.is_script; });
    if (script_count == 0) {
        out << "constexpr std::span<const CspHash> hashes{};\n";
    } else {
        out << "\nconstexpr CspHash hashes[] = {\n";
        for (const auto& file : files) {
            if (file.is_script)
                out << "    {CspHashKind::script, " << cpp_literal(file.hash_text) << "},\n";
        }
        out << "};\n";
    }
    out << "\nconstexpr AssetTable table{entries, slots, " << seed << "ULL, hashes};\n\n"
        << "}  // namespace\n\nconst AssetTable& " << function
        << "() noexcept { return table; }\n\n}  // namespace morvat\n";
    write_if_changed(output, out.str());
    return 0;
}

int pack_icon(const fs::path& png_path, const fs::path& output, const std::string& function) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
        throw std::runtime_error("cannot read " + png_path.string() + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("cannot decode " + png_path.string() + ": " + image.message);
    }
    std::ostringstream out;
    out << "// Generated by morvat_pack from " << png_path.filename().string()
        << ". Do not edit.\n#include \"config/application_context.hpp\"\n\nnamespace morvat {\n"
           "namespace {\n\nconstexpr std::uint8_t pixels[] = {\n";
    append_bytes(out, pixels);
    out << "\n};\n\n}  // namespace\n\nIconImage " << function << "() noexcept {\n    return {"
        << image.width << ", " << image.height << ", pixels};\n}\n\n}  // namespace morvat\n";
    write_if_changed(output, out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        if (args.size() == 4 && args[0] == "assets") return pack_assets(args[1], args[2], args[3]);
        if (args.size() == 4 && args[0] == "icon") return pack_icon(args[1], args[2], args[3]);
    } catch (const std::exception& e) {
        std::cerr << "morvat_pack: " << e.what() << '\n';
        return 1;
    }
    std::cerr << "usage: morvat_pack assets <export folder> <output.cpp> <function>\n"
                 "       morvat_pack icon <image.png> <output.cpp> <function>\n";
    return 2;
}
