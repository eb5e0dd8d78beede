// The shell's settings as start-up makes them from the application's configuration.

#include "shell/context.hpp"

#include <gtest/gtest.h>

#include "config/build_settings.hpp"

namespace morvat {
namespace {

TEST(ShellSettingsFrom, CarriesTheUpdaterSettingsOfTheConfiguration) {
    auto context = std::make_shared<ApplicationContext>(build_application_context());
    const ShellSettings built = shell_settings_from(context);
    ASSERT_TRUE(built.updater.ok()) << built.updater.error();
    std::vector<std::string> endpoints;  // a build without an update address lists none
    if (!build_settings::updater_endpoint.empty()) {
        endpoints.emplace_back(build_settings::updater_endpoint);
    }
    EXPECT_EQ(built.updater->endpoints, endpoints);
    EXPECT_EQ(built.updater->pubkey, build_settings::updater_pubkey);

    // Settings the updater cannot use travel as their reason; none at all as their own.
    context->config.plugin_settings["updater"] = {{"endpoints", nlohmann::ordered_json::array()}};
    const ShellSettings keyless = shell_settings_from(context);
    ASSERT_FALSE(keyless.updater.ok());
    EXPECT_EQ(keyless.updater.error(), "updater settings lack the \"pubkey\" text");

    context->config.plugin_settings.clear();
    const ShellSettings none = shell_settings_from(context);
    ASSERT_FALSE(none.updater.ok());
    EXPECT_EQ(none.updater.error(), "the application has no updater settings");
}

}  // namespace
}  // namespace morvat
