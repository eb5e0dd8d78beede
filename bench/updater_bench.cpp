// What an update costs once the package is on the machine: checking the signature of an
// application-sized package (prehashed and legacy minisign forms) and swapping it in for the
// installed executable. Keys and signatures come from the minisign tool.
//
//   build/bench/morvat-bench-updater [size in MiB, default 45]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/services/updater/minisign.hpp"
#include "shell/services/updater/updater.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard base64 with '=' padding. It turns whole key and signature files into the text form that
// verify_minisign takes; every 3 input bytes become 4 characters.
std::string base64_of_file(const fs::path& p) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string b = read_all(p);
    std::string out;
    std::size_t i = 0;
    // Only full 3-byte groups are handled here. Writing `i + 2 < size` keeps the test from
    // underflowing when the file is shorter than 3 bytes.
    for (; i + 2 < b.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(b[i]) << 16) |
                     (static_cast<unsigned char>(b[i + 1]) << 8) |
                     static_cast<unsigned char>(b[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    // The leftover bytes are 0, 1 or 2. For example, a 5-byte file leaves i = 3 after the loop, so
    // i + 2 == 5 and the output ends with three characters and one '=' (8 in all).
    if (i + 1 == b.size()) {
        unsigned v = static_cast<unsigned char>(b[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == b.size()) {
        unsigned v =
            (static_cast<unsigned char>(b[i]) << 16) | (static_cast<unsigned char>(b[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Output is discarded and standard input is /dev/null, so any prompt reads end of input. Any
// nonzero exit status ends the benchmark with status 1.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The fastest of `rounds` runs, in milliseconds on the steady clock. With zero rounds the result
// stays 1e300.
template <class F>
double best_ms(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // The size comes from the first argument, in MiB. A non-numeric argument parses as 0, which
    // gives an empty package.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 45;
    // The process id in the folder name keeps concurrent runs apart.
    const fs::path dir =
        fs::temp_directory_path() / ("morvat-bench-updater-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // An ELF header from this very program, then random bytes: as large as the application.
    std::string package = read_all("/proc/self/exe").substr(0, 4096);
    package.resize(mib << 20);
    // The fixed seed gives every run the same package bytes. The first 4096 bytes keep the header
    // copied from /proc/self/exe, zero-filled if the executable is shorter.
    std::mt19937_64 random(7);
    for (std::size_t i = 4096; i + 8 <= package.size(); i += 8) {
        const auto v = random();
        std::memcpy(package.data() + i, &v, 8);
    }
    // The package is written to disk because minisign signs a file, not memory.
    const fs::path file = dir / "package";
    std::ofstream(file, std::ios::binary)
        .write(package.data(), static_cast<std::streamsize>(package.size()));
    // Makes a key pair without a password (-W). The two signing calls then produce the default
    // prehashed signature and the legacy one (-l).
    run("minisign -G -W -p '" + (dir / "k.pub").string() + "' -s '" + (dir / "k.key").string() +
        "'");
    run("minisign -S -s '" + (dir / "k.key").string() + "' -m '" + file.string() + "' -x '" +
        (dir / "ed.sig").string() + "'");
    run("minisign -S -l -s '" + (dir / "k.key").string() + "' -m '" + file.string() + "' -x '" +
        (dir / "legacy.sig").string() + "'");
    // The whole files are encoded, header lines included, as verify_minisign receives them.
    const std::string pubkey = base64_of_file(dir / "k.pub");
    const std::string prehashed = base64_of_file(dir / "ed.sig");
    const std::string legacy = base64_of_file(dir / "legacy.sig");
    // A view over `package` with no copy, shared by the three timed steps.
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(package.data()), package.size());

    // Five rounds each. A failed check exits with status 1, so no timing is printed for a package
    // that fails verification.
    const double verify_ed = best_ms(5, [&] {
        if (!morvat::updater::verify_minisign(bytes, prehashed, pubkey)) std::exit(1);
    });
    const double verify_legacy = best_ms(5, [&] {
        if (!morvat::updater::verify_minisign(bytes, legacy, pubkey)) std::exit(1);
    });
    // A three-byte file with owner rwx stands as the installed executable. Each round of
    // install_update replaces it with the package.
    const fs::path installed = dir / "morvat";
    std::ofstream(installed) << "old";
    fs::permissions(installed, fs::perms::owner_all);
    const double install = best_ms(5, [&] {
        if (!morvat::updater::install_update(bytes, installed)) std::exit(1);
    });
    std::printf("package size: %zu MiB\n", mib);
    std::printf("verify, prehashed signature: %.1f ms\n", verify_ed);
    std::printf("verify, legacy signature:    %.1f ms\n", verify_legacy);
    std::printf("install (write, flush, rename): %.1f ms\n", install);
    // Deletes the keys, signatures, package and installed file together.
    fs::remove_all(dir);
    return 0;
}
