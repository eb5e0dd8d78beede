// The dialog service on a real GTK display: every call is answered once, from the box's response,
// and a box that goes away unanswered frees its pending state, which rejects the call as dropped.

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"
#include "support/deadline.hpp"
#include "support/temp_dir.hpp"

namespace morvat {
namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

// One dialog call: its answer, and a token its responder holds, which is let go only when every
// copy of the responder (the box's pending state among them) has been freed.
struct Call {
    std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
    std::weak_ptr<int> token;
};

class DialogService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Nothing of the developer's desktop: settings, recent files and portals stay out.
        s_home = std::make_unique<test::TempDir>();
        g_setenv("HOME", s_home->path().c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (*s_home / "config").c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (*s_home / "data").c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", (*s_home / "cache").c_str(), TRUE);
        g_setenv("GTK_USE_PORTAL", "0", TRUE);
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    }
    static void TearDownTestSuite() { s_home.reset(); }

    void SetUp() override {
        // Here rather than in the suite's set-up, so that a missing display fails every test.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under with-xvfb.sh)";
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_window), "Morvat");
        gtk_widget_show(m_window);
    }
    void TearDown() override {
        if (m_window != nullptr) gtk_widget_destroy(m_window);
        for (GtkWindow* w : toplevels<GtkWindow>()) gtk_widget_destroy(GTK_WIDGET(w));
        spin_until([] { return false; }, std::chrono::milliseconds(0));
    }

    Call invoke(const std::string& command, const std::string& args) {
        Call call;
        auto token = std::make_shared<int>(0);
        call.token = token;
        InvokeRequest request;
        request.command = "plugin:dialog|" + command;
        request.args_json = args;
        request.window_label = "main";
        InvokeResponder responder(request.command,
                                  [answer = call.answer, token](bool ok, std::string json) {
                                      *answer = Answer{ok, std::move(json)};
                                  });
        ShellHandle app(m_core);
        EXPECT_TRUE(m_plugin.invoke(app, request, command, std::move(responder)));
        return call;
    }

    // Runs the main loop until `done` holds or the deadline passes; answers whether it held.
    template <class Done>
    static bool spin_until(
        Done done, std::chrono::milliseconds deadline = test::deadline(std::chrono::seconds(60))) {
        auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            g_usleep(10 * 1000);
        }
    }

    // The toplevels of type T that are shown now.
    template <class T>
    static std::vector<T*> toplevels() {
        std::vector<T*> found;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item != nullptr; item = item->next) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type_of<T>()) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                found.push_back(static_cast<T*>(item->data));
            }
        }
        g_list_free(all);
        return found;
    }
    template <class T>
    static GType type_of() {
        if constexpr (std::is_same_v<T, GtkMessageDialog>) return GTK_TYPE_MESSAGE_DIALOG;
        if constexpr (std::is_same_v<T, GtkFileChooserDialog>) return GTK_TYPE_FILE_CHOOSER_DIALOG;
        return GTK_TYPE_WINDOW;
    }

    template <class T>
    T* wait_for_toplevel() {
        T* found = nullptr;
        spin_until([&] {
            auto all = toplevels<T>();
            found = all.empty() ? nullptr : all.front();
            return found != nullptr;
        });
        return found;
    }

    static bool settled(const Call& call) {
        return call.answer->has_value() && call.token.expired();
    }

    static inline std::unique_ptr<test::TempDir> s_home;
    GtkWidget* m_window = nullptr;
    Plugin m_plugin = dialog_plugin();
    std::shared_ptr<ShellCore> m_core =
        std::make_shared<ShellCore>(ShellSettings{}, std::vector<Plugin>{}, CommandHandler{},
                                    std::unordered_map<std::type_index, std::shared_ptr<void>>{});
};

// Each box answers from the button pressed, and its pending state is gone once it has answered.
TEST_F(DialogService, BoxesAnswerFromTheirResponse) {
    struct Case {
        const char* command;
        GtkResponseType response;
        const char* answer;
    };
    const Case cases[] = {
        {"ask", GTK_RESPONSE_OK, "true"},
        {"ask", GTK_RESPONSE_CANCEL, "false"},
        {"confirm", GTK_RESPONSE_OK, "true"},
        {"confirm", GTK_RESPONSE_DELETE_EVENT, "false"},  // closed by the window manager
        {"message", GTK_RESPONSE_OK, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.answer);
        Call call = invoke(c.command, R"({"message": "Delete the run?", "title": "Morvat"})");
        GtkMessageDialog* box = wait_for_toplevel<GtkMessageDialog>();
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(call.answer->has_value());
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(m_window));
        gtk_dialog_response(GTK_DIALOG(box), c.response);
        ASSERT_TRUE(spin_until([&] { return settled(call); }));
        EXPECT_TRUE((*call.answer)->ok);
        EXPECT_EQ((*call.answer)->json, c.answer);
        EXPECT_TRUE(toplevels<GtkMessageDialog>().empty());
    }
}

// A box destroyed with its window never answers; its pending state is freed all the same, and
// the page's call is rejected instead of waiting for ever.
TEST_F(DialogService, BoxDestroyedWithItsWindowRejectsTheCall) {
    Call call = invoke("confirm", R"({"message": "Delete the run?"})");
    ASSERT_NE(wait_for_toplevel<GtkMessageDialog>(), nullptr);
    gtk_widget_destroy(m_window);
    m_window = nullptr;
    ASSERT_TRUE(spin_until([&] { return settled(call); }));
    EXPECT_FALSE((*call.answer)->ok);
    EXPECT_EQ((*call.answer)->json,
              R"("Command plugin:dialog|confirm was dropped without an answer")");
    EXPECT_TRUE(toplevels<GtkMessageDialog>().empty());
}

// A chooser answers null when cancelled and the chosen path when accepted; either way the chooser
// and its pending state are let go.
TEST_F(DialogService, ChoosersAnswerAndAreLetGo) {
    test::TempDir folder;
    const std::string file = (folder / "hits.csv").string();

    Call cancelled = invoke("open", R"({"options": {"title": "Open a sequence"}})");
    GtkFileChooserDialog* chooser = wait_for_toplevel<GtkFileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Open a sequence");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return settled(cancelled); }));
    EXPECT_TRUE((*cancelled.answer)->ok);
    EXPECT_EQ((*cancelled.answer)->json, "null");

    nlohmann::json args = {{"defaultPath", file}};
    Call saved = invoke("save", args.dump());
    chooser = wait_for_toplevel<GtkFileChooserDialog>();
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return settled(saved); }));
    EXPECT_TRUE((*saved.answer)->ok);
    EXPECT_EQ((*saved.answer)->json, nlohmann::json(file).dump());
}

}  // namespace
}  // namespace morvat
