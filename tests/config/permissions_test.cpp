/*
 * Tests the command permission check built from the granted permission sets. It covers which
 * prefixed commands a caller may run, depending on its labels and page origin, what the resolved
 * grant lists look like, the URL scope of the opener service, and the glob matcher. The tables are
 * built once and shared. check_permission returns either the matching grants with any service
 * scope, or an error text naming the command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/permissions.hpp"

namespace morvat {
namespace {

// Built on the first call and reused by every test, so all of them see the same tables.
const PermissionTables& tables() {
    static const PermissionTables built = build_permission_tables();
    return built;
}

// A caller with both labels "main" at the local page origin. This is the combination the grants
// below admit.
constexpr CommandCaller main_window{"main", "main", local_page_origin};

TEST(PermissionCheck, OutcomesForPageCommands) {
    struct Case {
        const char* command;
        CommandCaller caller;
        bool allowed;
    };
    const Case cases[] = {
        // Granted to local pages of window "main".
        {"plugin:sentry|envelope", main_window, true},
        {"plugin:sentry|breadcrumb", main_window, true},
        {"plugin:process|restart", main_window, true},
        {"plugin:window|title", main_window, true},
        {"plugin:dialog|ask", main_window, true},
        {"plugin:event|listen", main_window, true},
        {"plugin:updater|download_and_install", main_window, true},
        {"plugin:opener|open_url", main_window, true},
        {"plugin:app|version", main_window, true},
        // Not granted at all.
        {"plugin:sentry|event", main_window, false},
        {"plugin:process|exit", main_window, false},
        {"plugin:window|set_title", main_window, false},
        {"plugin:window|close", main_window, false},
        {"plugin:opener|open_path", main_window, false},
        {"plugin:webview|create_webview", main_window, false},
        {"plugin:nothing|here", main_window, false},
        {"plugin:", main_window, false},
        // Granted commands, but a remote page or another window.
        {"plugin:dialog|ask", {"main", "main", "https://example.com"}, false},
        {"plugin:dialog|ask", {"main", "main", "morvat://localhost.example.com"}, false},
        {"plugin:dialog|ask", {"main", "main", ""}, false},
        {"plugin:sentry|envelope", {"other", "other", local_page_origin}, false},
        {"plugin:sentry|envelope", {"main2", "main2", local_page_origin}, false},
        {"plugin:sentry|envelope", {"Main", "Main", local_page_origin}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.caller.window_label) +
                     " at " + std::string(c.caller.origin));
        // Label matching is exact and case-sensitive: "main2" and "Main" fail like "other". An
        // origin that only begins like a local one is also refused.
        auto result = check_permission(tables(), c.command, c.caller);
        EXPECT_EQ(result.ok(), c.allowed);
        if (result.ok()) {
            // An allowed prefixed command is expected to carry at least one grant.
            EXPECT_FALSE(result->grants.empty());
        } else {
            // The denial text is the same whether the command is unknown or the caller is wrong,
            // so it does not reveal which check failed.
            EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(PermissionCheck, PlainCommandsSkipTheCheck) {
    // The application's own commands carry no prefix; even a remote page passes here and meets
    // the dispatcher, which answers "not found" for a name it does not know.
    for (const char* command :
         {"fetch_count_of_evaluations", "no_such_command", "plugin_sentry|envelope"}) {
        SCOPED_TRACE(command);
        auto result =
            check_permission(tables(), command, {"other", "other", "https://example.com"});
        ASSERT_TRUE(result.ok());
        // A plain command passes with an empty grant list, which sets it apart from a granted
        // prefixed command.
        EXPECT_TRUE(result->grants.empty());
    }
}

TEST(PermissionTables, ResolvedFromTheGrantedSets) {
    const auto& allowed = tables().allowed;
    EXPECT_EQ(allowed.size(), 97u);
    EXPECT_TRUE(tables().denied.empty());
    EXPECT_TRUE(tables().command_scopes.empty());
    std::vector<std::string> doubled;
    // Every resolved grant has a local origin, is limited to window "main", and has no webview
    // pattern and no scope.
    for (const auto& [command, grants] : allowed) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(command.starts_with("plugin:"));
        ASSERT_FALSE(grants.empty());
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.origin, GrantOrigin::local);
            EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope.has_value());
        }
        // A command named by two granted sets gets two grant records, and never more than two.
        if (grants.size() == 2) doubled.push_back(command);
        EXPECT_LE(grants.size(), 2u);
    }
    EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:dialog|ask", "plugin:dialog|message",
                                                 "plugin:updater|check",
                                                 "plugin:updater|download_and_install"}));
    // A doubled grant is still allowed once per call, with both grants handed over.
    auto ask = check_permission(tables(), "plugin:dialog|ask", main_window);
    ASSERT_TRUE(ask.ok());
    EXPECT_EQ(ask->grants.size(), 2u);

    auto count = [&](std::string_view service) {
        // The trailing "|" keeps a service from matching another service whose name merely starts
        // with it.
        std::string prefix = "plugin:" + std::string(service) + "|";
        return std::count_if(allowed.begin(), allowed.end(),
                             [&](const auto& item) { return item.first.starts_with(prefix); });
    };
    struct ServiceCount {
        const char* service;
        long commands;
    };
    // The counts add up to 97 (3+4+5+22+8+1+11+4+25+5+2+1+2+4), so every allowed command belongs
    // to one of these services.
    for (const auto& [service, commands] : {ServiceCount{"app", 3},
                                            {"event", 4},
                                            {"image", 5},
                                            {"menu", 22},
                                            {"path", 8},
                                            {"resources", 1},
                                            {"tray", 11},
                                            {"webview", 4},
                                            {"window", 25},
                                            {"dialog", 5},
                                            {"opener", 2},
                                            {"process", 1},
                                            {"sentry", 2},
                                            {"updater", 4}}) {
        SCOPED_TRACE(service);
        EXPECT_EQ(count(service), commands);
    }
}

TEST(OpenerScope, OnlyTheDefaultUrlKindsOpen) {
    auto opener = check_permission(tables(), "plugin:opener|open_url", main_window);
    ASSERT_TRUE(opener.ok());
    // Among the commands checked here, only the opener command carries a service scope, and that
    // scope has four allow rules.
    ASSERT_NE(opener->service_scope, nullptr);
    EXPECT_EQ(opener->service_scope->allow.size(), 4u);
    EXPECT_EQ(check_permission(tables(), "plugin:dialog|ask", main_window)->service_scope, nullptr);

    struct Case {
        const char* url;
        bool opens;
    };
    // Scheme matching is exact: an upper-case scheme, a leading space and an empty URL all fail.
    const Case cases[] = {
        {"https://example.com/page?q=1", true}, {"http://example.com", true},
        {"mailto:someone@example.com", true},   {"tel:+421000000", true},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
        {"ftp://example.com", false},           {"HTTPS://example.com", false},
        {" https://example.com", false},        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = check_open_url(tables(), c.url);
        EXPECT_EQ(result.ok(), c.opens);
        if (!result.ok()) {
            EXPECT_EQ(result.error(), "Not allowed to open url " + std::string(c.url));
        }
    }
}

TEST(GlobMatch, WildcardsAndLiterals) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // '*' matches any run of characters, including none, and '?' matches exactly one. The whole
    // text must match, so "a*b*c" fails on "aXbYbZ" because the text does not end in "c".
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"https://*", "https://", true},
        {"https://*", "https://a/b/c", true},
        {"*.png", "a.png.txt", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"m?in", "main", true},
        {"*", "", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        // Each case checks the full pattern against the full text, so "main" does not match its
        // prefix "mai" or the longer "main2".
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
    }
}

}  // namespace
}  // namespace morvat
