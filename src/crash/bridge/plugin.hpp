#pragma once

// The window-shell plugin "sentry": the pages' crash-reporting SDK hands every envelope and
// breadcrumb to it ("plugin:sentry|envelope", "plugin:sentry|breadcrumb"), and it passes them to
// the native client, so page errors go out with the native scope, release and environment.
//
// Threads: the commands run on the shell's main thread and only queue work on the client's
// transport; nothing here waits for the network.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crash/client.hpp"
#include "shell/plugin.hpp"

namespace morvat::crash {

// The page bridge script (the browser SDK and our bridge, one immediately invoked function) with
// its "__DEBUG__" placeholder still in it. UTF-8.
std::string_view page_bridge_script();

// What the plugin shares between its setup hook and its command handler: the client copy made
// when the plugin was built, handed to managed state ("sentryClient") when the shell sets the
// plugin up.
struct CrashReportingPluginState {
    std::shared_ptr<CrashReportingClient> pending;  // owned until the setup hook runs
    std::shared_ptr<CrashReportingClient> managed;  // the managed state after it
};

// Builds the plugin around a copy of `client` (which starts its own session-flushing thread).
// With `inject_script` the page bridge script becomes the plugin's page-initialisation script,
// "__DEBUG__" replaced by "true" or "false" after `debug`.
Plugin build_crash_reporting_plugin(const CrashReportingClient& client, bool inject_script,
                                    bool debug);

// The setup hook: moves the plugin's client copy into managed state.
void manage_crash_reporting_client(CrashReportingPluginState& state);

// Handles "envelope" and "breadcrumb" (answered with JSON null or rejected with the shell's
// invalid-arguments or missing-state text); false for any other command name. Arguments nested
// deeper than json_nesting_limit (base/json_text.hpp) are page content that cannot be read, like
// an envelope that does not parse: nothing is built from them or sent, and the call answers JSON
// null, so that one deep console value never stops the page's forwarding.
bool handle_crash_reporting_command(const CrashReportingPluginState& state,
                                    std::string_view command, std::string_view args_json,
                                    const InvokeResponder& responder);

// The `envelope` argument: a JSON string (its UTF-8 bytes) or an array of integers 0-255.
Result<std::string> read_envelope_buffer(std::string_view command, std::string_view args_json);

// Parses the bytes and passes them on: the first event (rewritten as a page event) is captured
// through the hub with the envelope's attachments; an envelope without an event goes unchanged to
// `client`'s transport. Bytes that are no envelope, and envelopes whose header lines or first
// event nest deeper than json_nesting_limit, are dropped and send nothing.
void forward_page_envelope(const CrashReportingClient& client, std::string_view bytes);

// Adds the protocol breadcrumb to the hub's current scope (dropped when the hub is inactive).
void forward_page_breadcrumb(const Json& breadcrumb);

}  // namespace morvat::crash
