// The dialog service on GTK: message boxes and file choosers, modal to the app's window. Each box
// is shown without a nested loop; the page's call is answered from the box's response. The call's
// pending state belongs to the box's signal connection, so a box that goes away without an answer
// (its window destroyed, say) still frees it, and the call is then rejected as dropped.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "shell/core.hpp"
#include "shell/gtk/handles.hpp"
#include "shell/services.hpp"
#include "shell/shell_handle.hpp"

namespace morvat {
namespace {

using nlohmann::json;

// Returns the first toplevel that is visible, is not a dialog and is a normal toplevel window, so
// a box that is already open is never picked as the parent of the next one. The list is freed on
// return but its windows are only borrowed. Without such a window the result is null and the box
// or chooser is shown without a parent.
GtkWindow* app_window() {
    g_list_ptr toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
        return window;
    }
    return nullptr;
}

// Tries the keys in order and returns the first that holds a string. A key holding another type,
// such as a number or null, is skipped and not converted: {"okLabel": 3, "yesButtonLabel": "Sure"}
// gives "Sure", and with neither key present the fallback is returned.
std::string text_arg(const json& args, std::initializer_list<const char*> keys,
                     std::string fallback) {
    for (const char* key : keys) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

// Owned by the box's response connection and freed when that handler is disconnected.
// boolean_answer is true for ask and confirm, and false for message.
struct PendingBox {
    InvokeResponder responder;
    bool boolean_answer;
};

// Only the OK button answers true. Cancel, and closing the window (GTK then reports
// GTK_RESPONSE_DELETE_EVENT), answer false. Destroying the box disconnects this handler, which
// frees `pending`, so nothing may read `pending` after the destroy.
void on_box_response(GtkDialog* dialog, gint response, PendingBox* pending) {
    if (pending->boolean_answer) {
        pending->responder.resolve(response == GTK_RESPONSE_OK ? "true" : "false");
    } else {
        pending->responder.resolve("null");
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// ask (Yes/No), confirm (Ok/Cancel) and message (Ok): answers true/false, message answers null.
void show_box(const json& args, std::string_view command, const InvokeResponder& responder) {
    // ask and confirm get two buttons and a boolean answer; message alone gets a single button and
    // answers null.
    bool two_buttons = command != "message";
    std::string message = text_arg(args, {"message"}, "");
    std::string title = text_arg(args, {"title"}, "");
    std::string kind = text_arg(args, {"kind"}, "info");
    // Several names are accepted for each label. For ask the defaults are Yes and No; for confirm
    // and message they are Ok and Cancel.
    std::string ok_label = text_arg(args, {"okButtonLabel", "okLabel", "yesButtonLabel"},
                                    command == "ask" ? "Yes" : "Ok");
    std::string cancel_label = text_arg(args, {"cancelButtonLabel", "cancelLabel", "noButtonLabel"},
                                        command == "ask" ? "No" : "Cancel");

    // Any other kind, including a missing or unknown one, stays info.
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (kind == "warning") type = GTK_MESSAGE_WARNING;
    if (kind == "error") type = GTK_MESSAGE_ERROR;

    // The page's text goes in as the argument of "%s", so a '%' in it is never read as a format
    // directive. GTK_BUTTONS_NONE is used because the buttons are added below with the page's
    // labels.
    GtkWidget* box = gtk_message_dialog_new(
        app_window(),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (two_buttons)
        gtk_dialog_add_button(GTK_DIALOG(box), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), ok_label.c_str(), GTK_RESPONSE_OK);
    // OK is the default response, whether it is the only button or one of two.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // The connection owns the pending state before the box is shown, so either an answer or the
    // box's destruction settles it.
    connect_owned(box, "response", G_CALLBACK(on_box_response),
                  std::make_unique<PendingBox>(PendingBox{responder, two_buttons}));
    // Returns at once; the call is answered later, from on_box_response.
    gtk_widget_show(box);
}

// GTK keeps no native chooser alive; while it is shown, its own pending state holds it.
struct PendingChooser {
    g_object_ptr<GtkFileChooserNative> chooser;
    InvokeResponder responder;
    // True when the answer is a list of paths rather than a single path.
    bool multiple;
};

// Filenames are read only on GTK_RESPONSE_ACCEPT; cancelling or closing the chooser answers null.
// With `multiple`, choosing /a and /b answers ["/a","/b"]. Otherwise the answer is "/a", or null
// if GTK returned no names.
void on_chooser_response(GtkNativeDialog* dialog, gint response, PendingChooser* pending) {
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        g_string_list_ptr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
        json paths = json::array();
        for (GSList* item = files.get(); item != nullptr; item = item->next) {
            // Each name is copied into the JSON before `files` frees the list and its texts.
            paths.push_back(static_cast<char*>(item->data));
        }
        if (pending->multiple) {
            answer = paths;
        } else if (!paths.empty()) {
            answer = paths.front();
        }
    }
    pending->responder.resolve(to_json_text(answer));
    // Answered: the chooser may go. Its last reference ends once this signal is over, and with it
    // the connection that owns `pending`.
    pending->chooser.reset();
}

// open and save: the page's options come as `options` (or the arguments themselves). Answers the
// chosen path (a list for `multiple`), or null when cancelled.
void show_chooser(const json& args, std::string_view command, const InvokeResponder& responder) {
    // `options` is used only when it is an object; otherwise the flat arguments are read, so both
    // call shapes work.
    const json& options =
        args.contains("options") && args["options"].is_object() ? args["options"] : args;
    bool save = command == "save";
    // A save chooser always picks one file: directory and multiple are forced off.
    bool directory = !save && options.value("directory", false);
    bool multiple = !save && options.value("multiple", false);
    std::string title = text_arg(options, {"title"}, save ? "Save" : "Open");

    GtkFileChooserAction action =
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    g_object_ptr<GtkFileChooserNative> owned(
        gtk_file_chooser_native_new(title.c_str(), app_window(), action, nullptr, nullptr));
    // A raw pointer is kept because `owned` is moved into the pending state below, and the pending
    // state keeps the chooser alive.
    GtkFileChooserNative* chooser = owned.get();
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // An existing directory becomes the current folder. For save, a file path is split:
    // "/home/u/notes.txt" opens /home/u with the name notes.txt. If the folder does not exist,
    // only the name is set. For open, a file path is preselected.
    if (std::string path = text_arg(options, {"defaultPath"}, ""); !path.empty()) {
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        } else if (save) {
            g_char_ptr dir(g_path_get_dirname(path.c_str()));
            g_char_ptr base(g_path_get_basename(path.c_str()));
            if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.get());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base.get());
        } else {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
        }
    }
    // Each object entry becomes one filter and other entries are skipped.
    // {"name":"Images","extensions":["png","jpg"]} adds the patterns *.png and *.jpg. Extensions
    // that are not strings are ignored.
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
            gtk_file_filter_set_name(filter, text_arg(entry, {"name"}, "").c_str());
            if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
                for (const auto& e : *ext) {
                    if (e.is_string())
                        gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    // Set before the chooser is shown, so it opens modal to the parent.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    connect_owned(
        chooser, "response", G_CALLBACK(on_chooser_response),
        std::make_unique<PendingChooser>(PendingChooser{std::move(owned), responder, multiple}));
    // Returns at once; the answer comes from on_chooser_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// The invoke hook returns false for commands other than the five dialog ones. For every other call
// it returns true, after either rejecting through the responder or showing a box or chooser. The
// checks run in order: the arguments must parse, they must be an object, and boxes also need a
// string `message`. Choosers need no fields.
Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.invoke = [](ShellHandle&, const InvokeRequest& request, std::string_view command,
                       InvokeResponder responder) {
        bool box = command == "ask" || command == "confirm" || command == "message";
        bool chooser = command == "open" || command == "save";
        if (!box && !chooser) return false;
        // Parse errors are reported under the name "plugin:dialog|<command>" with the field
        // "args".
        auto read = read_json_text(request.args_json);
        if (!read) {
            responder.reject_text(invalid_arguments_text("plugin:dialog|" + std::string(command),
                                                         "args", read.error()));
            return true;
        }
        const json& args = *read;
        if (!args.is_object()) {
            responder.reject_text(invalid_arguments_text("plugin:dialog|" + std::string(command),
                                                         "message",
                                                         "the arguments are not a JSON object"));
            return true;
        }
        if (box) {
            if (!args.contains("message") || !args["message"].is_string()) {
                responder.reject_text(invalid_arguments_text(
                    "plugin:dialog|" + std::string(command), "message", "expected a string"));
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
