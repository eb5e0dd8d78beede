#pragma once

// The update service's reading of its settings object in the application configuration.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvat {

// The two entries of the updater settings the update service uses.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // empty when the build names no update address
    std::string pubkey;                  // base64 text of a minisign public-key file
    bool dangerous_insecure_transport_protocol = false;
};

// Reads the updater's settings object: "endpoints" (array of texts) and "pubkey" (text) are
// required, "dangerousInsecureTransportProtocol" (boolean) is optional, "windows" and any other
// key are skipped.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings);

}  // namespace morvat
