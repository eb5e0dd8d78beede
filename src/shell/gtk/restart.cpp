#include <vector>

#include "shell/backend_run.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace morvat {

// The executable as it was when the event loop started. An update replaces the file while the
// application runs; /proc/self/exe then names the old, deleted file, and the restart must start
// the new one at the original path.
const std::string& executable_at_start() {
    static const std::string path = [] {
        g_char_ptr exe(g_file_read_link("/proc/self/exe", nullptr));
        return exe ? std::string(exe.get()) : std::string();
    }();
    return path;
}

void restart_process(const std::vector<std::string>& command_line) {
    std::vector<std::string> args = command_line;
    const std::string& exe = executable_at_start();
    if (args.empty() || exe.empty()) return;
    args[0] = exe;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                  nullptr);
}

}  // namespace morvat
