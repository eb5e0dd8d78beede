/*
 * Reads the updater's JSON settings into UpdaterSettings, checking "endpoints", then "pubkey",
 * then the optional insecure-transport flag, and returns the first error found; no other key is
 * looked at.
 */
#include "config/updater_settings.hpp"

namespace morvat {

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings) {
    if (!settings.is_object()) return make_error("updater settings are not an object");
    UpdaterSettings out;
    auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array()) {
        return make_error("updater settings lack the \"endpoints\" array");
    }
    // An empty array passes and leaves endpoints empty, but a single non-text element fails the
    // whole read.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return make_error("an updater endpoint is not a text");
        out.endpoints.push_back(endpoint.get<std::string>());
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) {
        return make_error("updater settings lack the \"pubkey\" text");
    }
    out.pubkey = pubkey->get<std::string>();
    // When the key is absent, the flag keeps its default of false.
    if (auto insecure = settings.find("dangerousInsecureTransportProtocol");
        insecure != settings.end()) {
        if (!insecure->is_boolean())
            return make_error("\"dangerousInsecureTransportProtocol\" is not a boolean");
        out.dangerous_insecure_transport_protocol = insecure->get<bool>();
    }
    return out;
}

}  // namespace morvat
