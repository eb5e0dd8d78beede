/*
 * Reads the process's own arguments from /proc/self/cmdline, where each argument ends with a NUL
 * byte, and splits them into strings.
 */
#include <fstream>
#include <iterator>

#include "shell/gtk/gtk_shell.hpp"

namespace morvat {

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A last argument without a closing NUL is still kept, while empty arguments survive only when
    // a NUL ends them. An unreadable file gives no arguments.
    if (!current.empty()) args.push_back(current);
    return args;
}

}  // namespace morvat
