// Prints the deadline of the milliseconds given as the C++ tests scale it, for the deadline_scale
// test, which compares the readers of the scale.
//   deadline_reader <milliseconds>

#include <cstdio>
#include <cstdlib>

#include "support/deadline.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: deadline_reader <milliseconds>\n");
        return 2;
    }
    const auto scaled = morvat::test::deadline(std::chrono::milliseconds(std::atoll(argv[1])));
    std::printf("%lld\n", static_cast<long long>(scaled.count()));
    return 0;
}
