// The updater service's settings (the plugin settings under "updater") and
// the start-up rule that every endpoint use "https".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/url.h"
#include "updater/installer_args.h"
#include "updater/update_error.h"

namespace corvelle::updater {

// "windows": how the installer runs.
struct WindowsUpdaterSettings {
  InstallMode install_mode = InstallMode::passive;  // "installMode"
  std::vector<std::string> installer_args;          // "installerArgs"
};

struct UpdaterSettings {
  std::vector<url::UrlRecord> endpoints;  // "endpoints", asked in this order
  std::string pubkey;                     // "pubkey": base64 of a minisign public-key file
  WindowsUpdaterSettings windows;         // "windows"
  // The relaxations; the shipped configuration sets none of them.
  bool dangerous_insecure_transport_protocol = false;  // "dangerousInsecureTransportProtocol"
  bool dangerous_accept_invalid_certs = false;         // "dangerousAcceptInvalidCerts"
  bool dangerous_accept_invalid_hostnames = false;     // "dangerousAcceptInvalidHostnames"
};

// Reads the settings object. Errors are the JSON reader's texts ("missing
// field `pubkey`", "invalid type: ...", "unknown variant ...", an endpoint
// that is no URL).
[[nodiscard]] Result<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& value);

// The start-up rule: unless the insecure-transport relaxation is set, every
// endpoint's scheme is exactly "https"; the first that is not fails with
// "The configured updater endpoint must use a secure protocol like `https`.".
[[nodiscard]] Result<void, UpdateError> check_endpoints_secure(const UpdaterSettings& settings);

}  // namespace corvelle::updater
