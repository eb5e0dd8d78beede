// morvat-scan: runs one search the way the application does, from the command line, for
// benchmarks and checks. Checks the settings as the search command does, sets up the data folder
// and morvat.db, stores the run's evaluations row, runs the search over FILE storing its hits in
// 480-record batches, then reports windows, hits and time.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/app_handle.hpp"
#include "base/utf8.hpp"
#include "engine/scan.hpp"
#include "store/database.hpp"
#include "store/writes.hpp"

namespace {

// Printed to stdout for --help, and to stderr after a parse error.
constexpr const char* usage_text =
    "usage: morvat-scan --data-dir DIR --window-range N --window-shift N --minimal-score X\n"
    "                   --maximal-score X --angle X [--min-position N] [--max-position N] FILE\n"
    "\n"
    "Sets up DIR (creating it with its parents, then morvat.db), stores a run of FILE (UTF-8\n"
    "sequence text, FASTA headers allowed) with radius 3.0, scans it and stores its hits.\n";

// Filled only by parse_options. When that returns no message, settings have passed
// SearchSettings::check and both paths are absolute.
struct Options {
    std::filesystem::path data_dir;
    morvat::SearchSettings settings;  // checked
    std::filesystem::path file;
};

// Parses the command line into `options`; on a mistake returns the message to show.
std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
    static const char* const known[] = {"--data-dir",      "--window-range",  "--window-shift",
                                        "--minimal-score", "--maximal-score", "--angle",
                                        "--min-position",  "--max-position"};
    std::map<std::string, std::string> values;
    std::optional<std::string> file;
    // Any argument not starting with "--" is taken as FILE, and only one is allowed. Options come
    // as "--name=value", split at the first '=' (e.g. "--angle=30" gives "--angle" and "30"). They
    // can also come as "--name value", where the next argument is taken whatever it looks like.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            if (file) return "more than one FILE given (" + *file + ", " + std::string(arg) + ")";
            file = std::string(arg);
            continue;
        }
        std::string name(arg);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (std::find(std::begin(known), std::end(known), name) == std::end(known))
            return "unknown option " + name;
        if (!value) {
            if (i + 1 >= argc) return name + " needs a value";
            value = argv[++i];
        }
        // emplace refuses an existing key, so each option may appear only once, in either form.
        if (!values.emplace(name, *value).second) return name + " given twice";
    }

    // It reads through values.at, so it may only be called for names already known to be present.
    // Out-of-range text gets its own message. The end check rejects trailing characters: "10k"
    // stops at 'k'. A leading '-' fails as not a number.
    auto whole_number = [&](const char* name, std::uint64_t& out) -> std::optional<std::string> {
        const std::string& text = values.at(name);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec == std::errc::result_out_of_range)
            return std::string(name) + " is too large: \"" + text + "\"";
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return std::string(name) + " must be a whole number, not \"" + text + "\"";
        return std::nullopt;
    };
    // from_chars accepts "inf" and "nan", so isfinite is what rejects them. "1e400" fails with out
    // of range and gets the same message.
    auto finite_number = [&](const char* name, double& out) -> std::optional<std::string> {
        const std::string& text = values.at(name);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            !std::isfinite(out))
            return std::string(name) + " must be a finite number, not \"" + text + "\"";
        return std::nullopt;
    };

    // Presence is checked before any value is parsed. A missing option is reported ahead of a
    // malformed one.
    for (const char* required : {"--data-dir", "--window-range", "--window-shift",
                                 "--minimal-score", "--maximal-score", "--angle"})
        if (!values.count(required)) return std::string("missing ") + required;
    if (!file) return "missing FILE";
    // "--data-dir=" yields an empty value, which passes the presence check above.
    if (values.at("--data-dir").empty()) return "--data-dir must not be empty";

    morvat::SearchSettings& settings = options.settings;
    if (auto e = whole_number("--window-range", settings.window_range)) return e;
    if (auto e = whole_number("--window-shift", settings.window_shift)) return e;
    // Positions are set only when given; otherwise the settings keep their defaults.
    for (const char* name : {"--min-position", "--max-position"}) {
        if (!values.count(name)) continue;
        std::uint64_t v = 0;
        if (auto e = whole_number(name, v)) return e;
        (std::string_view(name) == "--min-position" ? settings.min_position
                                                    : settings.max_position) = v;
    }
    if (auto e = finite_number("--minimal-score", settings.minimal_score)) return e;
    if (auto e = finite_number("--maximal-score", settings.maximal_score)) return e;
    if (auto e = finite_number("--angle", settings.angle)) return e;
    // Limits that involve several fields are left to check, and its message is passed on
    // unchanged.
    auto checked = morvat::SearchSettings::check(settings);
    if (!checked) return checked.error();

    // Relative paths are resolved against the current working directory at this point.
    options.data_dir = std::filesystem::absolute(values.at("--data-dir"));
    options.file = std::filesystem::absolute(*file);
    return std::nullopt;
}

// The whole file as bytes, or the reason it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& out) {
    std::error_code ec;
    // A directory is refused up front with its own message, before any read is tried.
    if (std::filesystem::is_directory(path, ec)) return "is a directory";
    // One allocation of the final size keeps the peak at the file's size.
    if (const auto size = std::filesystem::file_size(path, ec); !ec) out.reserve(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno);
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may overwrite it.
    const int error = errno;
    std::fclose(f);
    if (failed) return std::strerror(error);
    return std::nullopt;
}

// "12.3M", "45.6k" or "789" per second.
std::string per_second(std::uint64_t count, double seconds) {
    // Zero or negative time gives "-" rather than dividing by zero.
    if (seconds <= 0) return "-";
    const double rate = static_cast<double>(count) / seconds;
    char text[32];
    // For example, 12,345,678 per second prints "12.3M", 4,560 prints "4.6k" and 789 prints "789".
    if (rate >= 1e6)
        std::snprintf(text, sizeof text, "%.1fM", rate / 1e6);
    else if (rate >= 1e3)
        std::snprintf(text, sizeof text, "%.1fk", rate / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for among all arguments before parsing, so it wins even when other arguments
    // are wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
    }
    Options options;
    if (auto problem = parse_options(argc, argv, options)) {
        std::fprintf(stderr, "morvat-scan: %s\n\n%s", problem->c_str(), usage_text);
        return 2;
    }

    std::string text;
    if (auto problem = read_file(options.file, text)) {
        std::fprintf(stderr, "morvat-scan: cannot read %s: %s\n", options.file.c_str(),
                     problem->c_str());
        return 1;
    }
    // valid_prefix_length counts the bytes before the first invalid sequence, and that count is
    // the offset reported.
    if (const std::size_t valid = morvat::utf8::valid_prefix_length(text); valid < text.size()) {
        std::fprintf(stderr, "morvat-scan: %s is not UTF-8 text (bad byte at offset %zu)\n",
                     options.file.c_str(), valid);
        return 1;
    }
    // The size is kept now, because the text is moved into run_search below.
    const std::size_t file_bytes = text.size();

    morvat::FolderApplicationHandle app(options.data_dir);
    morvat::initialize_database(app);  // stops the process with its own message on failure

    auto connection = morvat::open_connection(app);
    if (!connection) {
        std::fprintf(stderr, "morvat-scan: %s\n", connection.error().c_str());
        return 1;
    }
    // The connection is handed over to insert_evaluation. The run is recorded with an empty input
    // string and the absolute file path.
    auto evaluation_id = morvat::insert_evaluation(std::move(*connection), options.settings,
                                                   std::string(), options.file);
    if (!evaluation_id) {
        std::fprintf(stderr, "morvat-scan: %s\n", evaluation_id.error().c_str());
        return 1;
    }

    morvat::ScanCounts counts;
    const auto started = std::chrono::steady_clock::now();
    // counts is passed by pointer and read afterwards even when the search stops, so the report
    // below shows how far it got.
    auto scanned = morvat::run_search(options.settings, std::move(text),
                                      morvat::results_sink(*evaluation_id, app), &counts);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

    const std::uint64_t hits = counts.g_hits + counts.c_hits;
    std::printf("evaluation: %lld (%s, %zu bytes) in %s\n", static_cast<long long>(*evaluation_id),
                options.file.c_str(), file_bytes, (options.data_dir / "morvat.db").c_str());
    std::printf("windows: %llu\n", static_cast<unsigned long long>(counts.windows));
    std::printf("hits: %llu (G %llu, C %llu)\n", static_cast<unsigned long long>(hits),
                static_cast<unsigned long long>(counts.g_hits),
                static_cast<unsigned long long>(counts.c_hits));
    const double seconds = elapsed.count();
    // Both rates use the same elapsed time. The second one counts hits handed to the sink,
    // labelled as stored rows.
    std::printf("elapsed: %.3f s (%s windows/s, %s stored rows/s)\n", seconds,
                per_second(counts.windows, seconds).c_str(), per_second(hits, seconds).c_str());
    // The summary is printed to stdout first. A stopped search then adds its reason on stderr and
    // exit code 1.
    if (!scanned) {
        std::fprintf(stderr, "morvat-scan: search stopped: %s\n", scanned.error().c_str());
        return 1;
    }
    return 0;
}
