#include "crash/bridge/plugin.hpp"

#include "base/command_protocol.hpp"
#include "base/json_text.hpp"
#include "shell/core.hpp"
#include "shell/shell_handle.hpp"

namespace morvat::crash {
namespace {

constexpr std::string_view buffer_mismatch =
    "data did not match any variant of untagged enum Buffer";
// Names the state key and the command, so a page log points at the missing set-up step.
constexpr std::string_view unmanaged_client_text =
    "command `envelope` cannot run: the crash-reporting client it needs as `sentryClient` was "
    "not handed to the shell at start-up";

// The argument object of `command`, whose value of interest is `key`. Text nested too deep is
// refused before anything is built from it.
Result<Json> parse_args(std::string_view command, std::string_view key,
                        std::string_view args_json) {
    auto args = read_json_text(args_json);
    if (!args) return make_error(invalid_arguments_text(command, key, args.error()));
    if (args->is_discarded() || !args->is_object()) {
        return make_error(invalid_arguments_text(command, key, "invalid type: expected a map"));
    }
    return args;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A page event as the native client sends it: its platform, without the page's release,
// environment and dist (the client sets its own), and without the browser's user agent.
void rewrite_page_event(Json& event) {
    event["platform"] = "javascript";
    event.erase("release");
    event.erase("environment");
    event.erase("dist");
    auto request = event.find("request");
    if (request == event.end() || !request->is_object()) return;
    auto headers = request->find("headers");
    if (headers == request->end()) return;
    if (headers->is_object()) {
        headers->erase("User-Agent");
    } else if (headers->is_array()) {
        // Header pairs keep their order; only the exact name goes.
        auto& pairs = *headers;
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->is_array() && !it->empty() && (*it)[0] == "User-Agent") {
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// The `breadcrumb` argument as the protocol's breadcrumb, or the shell's invalid-arguments text.
Result<Json> read_breadcrumb_argument(std::string_view args_json) {
    constexpr std::string_view command = "breadcrumb";
    auto args = parse_args(command, "breadcrumb", args_json);
    if (!args) return std::move(args).take_error();
    auto value = args->find("breadcrumb");
    if (value == args->end()) {
        return make_error(invalid_arguments_text(command, "breadcrumb",
                                                 missing_key_reason(command, "breadcrumb")));
    }
    auto breadcrumb = read_breadcrumb(*value);
    if (!breadcrumb) {
        return make_error(invalid_arguments_text(command, "breadcrumb", breadcrumb.error()));
    }
    return breadcrumb;
}

}  // namespace

Result<std::string> read_envelope_buffer(std::string_view command, std::string_view args_json) {
    auto args = parse_args(command, "envelope", args_json);
    if (!args) return std::move(args).take_error();
    auto value = args->find("envelope");
    if (value == args->end()) {
        return make_error(
            invalid_arguments_text(command, "envelope", missing_key_reason(command, "envelope")));
    }
    if (value->is_string()) return value->get<std::string>();
    if (value->is_array()) {
        std::string bytes;
        bytes.reserve(value->size());
        for (const auto& element : *value) {
            bool is_byte = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                           (element.is_number_integer() && element.get<std::int64_t>() >= 0 &&
                            element.get<std::int64_t>() <= 255);
            if (!is_byte)
                return make_error(invalid_arguments_text(command, "envelope", buffer_mismatch));
            bytes.push_back(static_cast<char>(element.get<int>()));
        }
        return bytes;
    }
    return make_error(invalid_arguments_text(command, "envelope", buffer_mismatch));
}

void forward_page_envelope(const CrashReportingClient& client, std::string_view bytes) {
    // A refusal would stop the page's forwarding for good, so what cannot be read (malformed, or
    // nested too deep to be built safely) is dropped quietly instead.
    auto envelope = parse_envelope(bytes);
    if (!envelope) return;
    const EnvelopeItem* event_item = envelope->find_item("event");
    if (event_item == nullptr) {
        client.send_envelope(std::move(*envelope));
        return;
    }
    auto event = event_item->payload_json();
    if (!event || !event->is_object()) return;
    rewrite_page_event(*event);
    capture_event_with_attachments(std::move(*event), collect_envelope_attachments(*envelope));
}

void forward_page_breadcrumb(const Json& breadcrumb) { Hub::current().add_breadcrumb(breadcrumb); }

void manage_crash_reporting_client(CrashReportingPluginState& state) {
    if (state.pending) state.managed = std::move(state.pending);
}

bool handle_crash_reporting_command(const CrashReportingPluginState& state,
                                    std::string_view command, std::string_view args_json,
                                    const InvokeResponder& responder) {
    if (command != "envelope" && command != "breadcrumb") return false;
    if (command == "envelope" && !state.managed) {
        responder.reject_text(unmanaged_client_text);
        return true;
    }
    // The page script stops forwarding at its first refused call; a console value nested too deep
    // (a tree, a long list) is its content, not a fault of the call, so it is dropped like an
    // envelope that does not parse.
    if (json_nesting_exceeds(args_json)) {
        responder.resolve("null");
        return true;
    }
    if (command == "envelope") {
        auto buffer = read_envelope_buffer(command, args_json);
        if (!buffer) {
            responder.reject_text(buffer.error());
            return true;
        }
        forward_page_envelope(*state.managed, *buffer);
    } else {
        auto breadcrumb = read_breadcrumb_argument(args_json);
        if (!breadcrumb) {
            responder.reject_text(breadcrumb.error());
            return true;
        }
        forward_page_breadcrumb(*breadcrumb);
    }
    responder.resolve("null");
    return true;
}

Plugin build_crash_reporting_plugin(const CrashReportingClient& client, bool inject_script,
                                    bool debug) {
    auto state = std::make_shared<CrashReportingPluginState>();
    state->pending = std::make_shared<CrashReportingClient>(client);

    Plugin plugin;
    plugin.name = "sentry";
    plugin.invoke = [state](ShellHandle&, const InvokeRequest& request, std::string_view command,
                            InvokeResponder responder) {
        return handle_crash_reporting_command(*state, command, request.args_json, responder);
    };
    plugin.setup = [state](ShellHandle&) { manage_crash_reporting_client(*state); };
    if (inject_script) {
        plugin.init_script =
            replace_all(std::string(page_bridge_script()), "__DEBUG__", debug ? "true" : "false");
    }
    return plugin;
}

}  // namespace morvat::crash
