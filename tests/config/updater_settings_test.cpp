/*
 * Checks read_updater_settings against the updater JSON built by the application context, and
 * against small hand-written inputs. The built JSON must yield the build's own endpoint and public
 * key, with insecure transport off. The same result must come back when unrelated keys are removed
 * or unknown ones are added. A table then pins which shapes are accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/application_context.hpp"
#include "config/build_settings.hpp"
#include "config/updater_settings.hpp"

namespace morvat {
namespace {

const ApplicationContext& context() {
    // A function-local static, so the context is built on the first call and shared by every later
    // one.
    static const ApplicationContext built = build_application_context();
    return built;
}

TEST(UpdaterSettings, ReaderTakesEndpointsAndKeyOnly) {
    auto full = read_updater_settings(context().updater_settings_json());
    ASSERT_TRUE(full.ok()) << full.error();
    // One endpoint is expected only when the build configured a non-empty one.
    EXPECT_EQ(full->endpoints.size(), build_settings::updater_endpoint.empty() ? 0u : 1u);
    EXPECT_EQ(full->pubkey, build_settings::updater_pubkey);
    EXPECT_FALSE(full->dangerous_insecure_transport_protocol);

    // "active" and "dialog" carry no meaning; other unknown keys are skipped too.
    nlohmann::ordered_json trimmed = context().updater_settings_json();
    trimmed.erase("active");
    trimmed.erase("dialog");
    trimmed["windows"] = {{"installMode", "passive"}};
    trimmed["somethingNew"] = 1;
    auto read = read_updater_settings(trimmed);
    ASSERT_TRUE(read.ok()) << read.error();
    // Removing keys and adding unknown ones leaves endpoints and pubkey unchanged, so the reader
    // depends on neither kind of key.
    EXPECT_EQ(read->endpoints, full->endpoints);
    EXPECT_EQ(read->pubkey, full->pubkey);

    struct Case {
        const char* json;
        bool ok;
    };
    // Both endpoints and pubkey are required, and endpoints must be an array of strings, though an
    // empty one is accepted. The insecure-transport flag must be a boolean, and the top level must
    // be an object.
    const Case cases[] = {
        {R"({"endpoints": ["https://a/updates/latest.json"], "pubkey": "k"})", true},
        {R"({"endpoints": [], "pubkey": "k", "dangerousInsecureTransportProtocol": true})", true},
        {R"({"pubkey": "k"})", false},
        {R"({"endpoints": "https://a", "pubkey": "k"})", false},
        {R"({"endpoints": [1], "pubkey": "k"})", false},
        {R"({"endpoints": []})", false},
        {R"({"endpoints": [], "pubkey": "k", "dangerousInsecureTransportProtocol": "yes"})", false},
        {R"([])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_updater_settings(nlohmann::ordered_json::parse(c.json)).ok(), c.ok);
    }
}

}  // namespace
}  // namespace morvat
