// The dialog service on GTK: message boxes and file choosers, modal to the app's window. Each box
// is shown without a nested loop; the page's call is answered from the box's response.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "shell/app_handle.hpp"
#include "shell/core.hpp"
#include "shell/services.hpp"

namespace morvat {
namespace {

using nlohmann::json;

GtkWindow* app_window() {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
        found = window;
        break;
    }
    g_list_free(toplevels);
    return found;
}

std::string text_arg(const json& args, std::initializer_list<const char*> keys, std::string fallback) {
    for (const char* key : keys) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

struct PendingBox {
    InvokeResponder responder;
    bool boolean_answer;
};

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingBox> pending(static_cast<PendingBox*>(data));
    if (pending->boolean_answer) {
        pending->responder.resolve(response == GTK_RESPONSE_OK ? "true" : "false");
    } else {
        pending->responder.resolve("null");
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// ask (Yes/No), confirm (Ok/Cancel) and message (Ok): answers true/false, message answers null.
void show_box(const json& args, std::string_view command, const InvokeResponder& responder) {
    bool two_buttons = command != "message";
    std::string message = text_arg(args, {"message"}, "");
    std::string title = text_arg(args, {"title"}, "");
    std::string kind = text_arg(args, {"kind"}, "info");
    std::string ok_label = text_arg(args, {"okButtonLabel", "okLabel", "yesButtonLabel"},
                                    command == "ask" ? "Yes" : "Ok");
    std::string cancel_label = text_arg(args, {"cancelButtonLabel", "cancelLabel", "noButtonLabel"},
                                        command == "ask" ? "No" : "Cancel");

    GtkMessageType type = GTK_MESSAGE_INFO;
    if (kind == "warning") type = GTK_MESSAGE_WARNING;
    if (kind == "error") type = GTK_MESSAGE_ERROR;

    GtkWidget* box = gtk_message_dialog_new(app_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (two_buttons) gtk_dialog_add_button(GTK_DIALOG(box), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    auto* pending = new PendingBox{responder, two_buttons};
    g_signal_connect(box, "response", G_CALLBACK(on_box_response), pending);
    gtk_widget_show(box);
}

struct PendingChooser {
    InvokeResponder responder;
    bool multiple;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        json paths = json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
        if (pending->multiple) {
            answer = paths;
        } else if (!paths.empty()) {
            answer = paths.front();
        }
    }
    pending->responder.resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    g_object_unref(dialog);
}

// open and save: the page's options come as `options` (or the arguments themselves). Answers the
// chosen path (a list for `multiple`), or null when cancelled.
void show_chooser(const json& args, std::string_view command, const InvokeResponder& responder) {
    const json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    bool save = command == "save";
    bool directory = !save && options.value("directory", false);
    bool multiple = !save && options.value("multiple", false);
    std::string title = text_arg(options, {"title"}, save ? "Save" : "Open");

    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), app_window(), action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (std::string path = text_arg(options, {"defaultPath"}, ""); !path.empty()) {
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(path.c_str());
            gchar* base = g_path_get_basename(path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
        }
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(entry, {"name"}, "").c_str());
            if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
                for (const auto& e : *ext) {
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new PendingChooser{responder, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.invoke = [](AppHandle&, const InvokeRequest& request, std::string_view command,
                       InvokeResponder responder) {
        bool box = command == "ask" || command == "confirm" || command == "message";
        bool chooser = command == "open" || command == "save";
        if (!box && !chooser) return false;
        auto read = read_json_text(request.args_json);
        if (!read) {
            responder.reject_text(
                invalid_args_text("plugin:dialog|" + std::string(command), "args", read.error()));
            return true;
        }
        const json& args = *read;
        if (!args.is_object()) {
            responder.reject_text(invalid_args_text("plugin:dialog|" + std::string(command), "message",
                                                    "the arguments are not a JSON object"));
            return true;
        }
        if (box) {
            if (!args.contains("message") || !args["message"].is_string()) {
                responder.reject_text(invalid_args_text("plugin:dialog|" + std::string(command), "message",
                                                        "expected a string"));
                return true;
            }
            show_box(args, command, responder);
        } else {
            show_chooser(args, command, responder);
        }
        return true;
    };
    return plugin;
}

}  // namespace morvat
