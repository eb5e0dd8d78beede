/*
 * Sets one WindowConfig field per case on a default-built window, serializes it with to_json and
 * checks the JSON text stored under that field's key. Each case carries a captureless lambda,
 * which converts to the plain function pointer held in Case. Enum values come out as capitalised
 * strings, the colour as an array of four numbers, and the effects object as it was given.
 */
#include <gtest/gtest.h>

#include "config/window_config.hpp"

namespace morvat {
namespace {

// The built window leaves these unset (its record is checked with the application context); here
// each one is set, so their JSON forms are seen.
TEST(WindowConfig, SetValuesTakeTheirJsonForms) {
    struct Case {
        const char* name;
        void (*set)(WindowConfig&);
        const char* key;
        const char* json;
    };
    const Case cases[] = {
        {"light", [](WindowConfig& w) { w.theme = WindowTheme::light; }, "theme", R"("Light")"},
        {"dark", [](WindowConfig& w) { w.theme = WindowTheme::dark; }, "theme", R"("Dark")"},
        {"transparent title bar",
         [](WindowConfig& w) { w.title_bar_style = TitleBarStyle::transparent; }, "titleBarStyle",
         R"("Transparent")"},
        {"overlay title bar", [](WindowConfig& w) { w.title_bar_style = TitleBarStyle::overlay; },
         "titleBarStyle", R"("Overlay")"},
        {"background",
         [](WindowConfig& w) {
             w.background_color = Rgba8{1, 2, 3, 255};
         },
         "backgroundColor", "[1,2,3,255]"},
        {"position", [](WindowConfig& w) { w.x = 12.5; }, "x", "12.5"},
        {"devtools off", [](WindowConfig& w) { w.devtools = false; }, "devtools", "false"},
        {"effects",
         [](WindowConfig& w) {
             // windowEffects holds raw JSON, so it is written back unchanged.
             w.window_effects = nlohmann::json{{"radius", 4}};
         },
         "windowEffects", R"({"radius":4})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowConfig window;
        c.set(window);
        nlohmann::ordered_json json = to_json(window);
        // The record has 47 keys whichever field is set, so setting a value changes what a key
        // holds, not which keys appear.
        EXPECT_EQ(json.size(), 47u);
        // dump() gives compact text, so the expected strings carry no spaces, as in [1,2,3,255].
        EXPECT_EQ(json.at(c.key).dump(), c.json);
    }
}

}  // namespace
}  // namespace morvat
