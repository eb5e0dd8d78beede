// Decoding a search request that carries a large FASTA file: how long the argument decoder takes
// and how much memory it needs beyond the request text itself.
//
// Usage: morvat-bench-payload-decode [--megabytes N] [--runs N]
// The file is a FASTA text (a header, then lines of 60 random nucleotides), sent as the page
// sends it: one JSON number per byte under "file".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "commands/upload_payload.hpp"

namespace {

// Resident and peak resident memory of this process in bytes (Linux /proc).
long long proc_status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size()) * 1024;
    }
    return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string make_request(std::size_t file_bytes) {
    std::mt19937_64 rng(42);
    const char nucleotides[] = "ACGT";
    std::string request;
    request.reserve(file_bytes * 3 + 512);
    request += R"({"payload":{"angle":30,"file_id":"big.fa","input_string":"","maximal_score":2,)"
               R"("minimal_score":0,"window_range":10,"window_shift":2,"file":[)";
    const std::string header = ">generated benchmark sequence\n";
    for (std::size_t i = 0; i < file_bytes; ++i) {
        unsigned char c;
        if (i < header.size())
            c = static_cast<unsigned char>(header[i]);
        else if ((i - header.size()) % 61 == 60)
            c = '\n';
        else
            c = static_cast<unsigned char>(nucleotides[rng() & 3]);
        if (i) request += ',';
        request += std::to_string(c);
    }
    request += "]}}";
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 50;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--megabytes")
            megabytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: %s [--megabytes N] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    if (megabytes == 0 || runs < 1) {
        std::fprintf(stderr, "--megabytes and --runs must be at least 1\n");
        return 2;
    }
    const std::size_t file_bytes = megabytes * 1000 * 1000;
    const std::string request = make_request(file_bytes);
    std::printf("request text: %.1f MB for a %.1f MB file\n", request.size() / 1e6,
                file_bytes / 1e6);

    std::vector<double> seconds;
    long long peak_beyond = 0;
    for (int run = 0; run < runs; ++run) {
        const long long resident_before = proc_status_bytes("VmRSS:");
        reset_peak();
        const auto start = std::chrono::steady_clock::now();
        auto payload = morvat::extract_upload_payload(request);
        const auto stop = std::chrono::steady_clock::now();
        const long long peak = proc_status_bytes("VmHWM:");
        if (!payload || !payload->file || payload->file->size() != file_bytes) {
            std::fprintf(stderr, "decoding failed: %s\n",
                         payload ? "wrong size" : payload.error().c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        peak_beyond = std::max(peak_beyond, peak - resident_before);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("decode: median %.0f ms, min %.0f ms over %d runs\n",
                seconds[seconds.size() / 2] * 1e3, seconds.front() * 1e3, runs);
    std::printf("peak memory beyond the request text: %.1f MB (%.2fx the file)\n",
                peak_beyond / 1e6,
                static_cast<double>(peak_beyond) / static_cast<double>(file_bytes));
    return 0;
}
