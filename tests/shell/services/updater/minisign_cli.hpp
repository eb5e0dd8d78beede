#pragma once

// Keys and signatures made with the minisign command-line tool, in the form the updater is
// configured with: the base64 text of the whole key or signature file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvat::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

inline std::string shell_quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline void run_minisign(const std::string& args) {
    const std::string command = "minisign " + args + " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    // A fresh password-less key pair in `folder`, files named after `name`.
    static MinisignKey generate(const std::filesystem::path& folder, const std::string& name) {
        MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
        run_minisign("-G -W -f -p " + shell_quote(key.public_file) + " -s " +
                     shell_quote(key.secret_file));
        return key;
    }

    // The configured form: base64 of the whole public-key file.
    std::string pubkey() const { return base64(read_file(public_file)); }

    // Signs `file` (prehashed unless `legacy`) and returns the manifest form of the signature:
    // base64 of the whole signature file.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1\tfile:package") const {
        const auto signature_file = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
        run_minisign(std::string("-S ") + (legacy ? "-l " : "") + "-s " + shell_quote(secret_file) +
                     " -m " + shell_quote(file) + " -x " + shell_quote(signature_file) + " -t " +
                     shell_quote(trusted_comment));
        return base64(read_file(signature_file));
    }
};

}  // namespace morvat::test
