// The crash-reporting share of start-up when the build names no crash-reporting address.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/crash_setup.hpp"

namespace morvat {
namespace {

// The process ids of this process's children, from every thread's list.
std::string children_of_this_process() {
    std::string all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pids;
        std::getline(in, pids);
        all += pids;
    }
    return all;
}

TEST(CrashReportingSetup, WithoutAnAddressReportingIsOffAndSaysSoOnce) {
    testing::internal::CaptureStderr();
    {
        CrashReportingSetup setup("", {});
        EXPECT_FALSE(setup.client().is_enabled());
        // No reporter process: with nowhere to send a dump, none is written.
        EXPECT_EQ(children_of_this_process(), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "morvat: crash reporting is off (this build has no crash-reporting address)\n");
}

}  // namespace
}  // namespace morvat
