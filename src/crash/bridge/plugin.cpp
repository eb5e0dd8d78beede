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

Result<void> forward_page_envelope(const CrashReportingClient& client, std::string_view bytes) {
    bool too_deep = false;
    auto envelope = parse_envelope(bytes, &too_deep);
    if (!envelope) {
        // Malformed envelopes are dropped quietly; hostile nesting is worth telling the page.
        if (too_deep) return std::move(envelope).take_error();
        return {};
    }
    const EnvelopeItem* event_item = envelope->find_item("event");
    if (event_item == nullptr) {
        client.send_envelope(std::move(*envelope));
        return {};
    }
    if (json_nesting_exceeds(event_item->payload)) {
        return make_error("event: " + json_nesting_refusal());
    }
    auto event = event_item->payload_json();
    if (!event || !event->is_object()) return {};
    rewrite_page_event(*event);
    capture_event_with_attachments(std::move(*event), collect_envelope_attachments(*envelope));
    return {};
}

void forward_page_breadcrumb(const Json& breadcrumb) { Hub::current().add_breadcrumb(breadcrumb); }

void manage_crash_reporting_client(CrashReportingPluginState& state) {
    if (state.pending) state.managed = std::move(state.pending);
}

bool handle_crash_reporting_command(const CrashReportingPluginState& state,
                                    std::string_view command, std::string_view args_json,
                                    const InvokeResponder& responder) {
    if (command == "envelope") {
        if (!state.managed) {
            responder.reject_text(unmanaged_client_text);
            return true;
        }
        auto buffer = read_envelope_buffer(command, args_json);
        if (!buffer) {
            responder.reject_text(buffer.error());
            return true;
        }
        if (auto forwarded = forward_page_envelope(*state.managed, *buffer); !forwarded) {
            responder.reject_text(invalid_arguments_text(command, "envelope", forwarded.error()));
            return true;
        }
        responder.resolve("null");
        return true;
    }
    if (command == "breadcrumb") {
        auto args = parse_args(command, "breadcrumb", args_json);
        if (!args) {
            responder.reject_text(args.error());
            return true;
        }
        auto value = args->find("breadcrumb");
        if (value == args->end()) {
            responder.reject_text(invalid_arguments_text(
                command, "breadcrumb", missing_key_reason(command, "breadcrumb")));
            return true;
        }
        auto breadcrumb = read_breadcrumb(*value);
        if (!breadcrumb) {
            responder.reject_text(
                invalid_arguments_text(command, "breadcrumb", breadcrumb.error()));
            return true;
        }
        forward_page_breadcrumb(*breadcrumb);
        responder.resolve("null");
        return true;
    }
    return false;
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
