/*
 * Turns the updater's JSON settings into UpdaterSettings and applies the start-up rule that
 * endpoints use https. read_updater_settings reads the keys in a fixed order, stops at the first
 * error and returns its text. The Windows settings and the three dangerous flags go through the
 * two helpers above it.
 */
#include "updater/updater_settings.h"

#include "support/json.h"

namespace corvelle::updater {
namespace {

// A missing key reads as false; a present value that is not a bool gives the reader's error
// message.
Result<bool, std::string> read_flag(const json::Object& object, std::string_view key) {
  auto flag = object.optional<bool>(key);
  if (flag.has_error()) return make_error(std::move(flag).error().message);
  return flag.value().value_or(false);
}

Result<WindowsUpdaterSettings, std::string> read_windows(const json::Value& value) {
  WindowsUpdaterSettings windows;
  auto object = json::Object::from(value, "a map of Windows settings");
  if (object.has_error()) return make_error(std::move(object).error().message);
  auto mode = object.value().optional<std::string>("installMode");
  if (mode.has_error()) return make_error(std::move(mode).error().message);
  // Without installMode, the default install mode of WindowsUpdaterSettings stays; an unknown text
  // is rejected with the listed variants.
  if (mode.value()) {
    auto parsed = install_mode_from_text(*mode.value());
    if (!parsed) {
      return make_error("unknown variant `" + *mode.value() +
                        "`, expected one of `basicUi`, `quiet`, `passive`");
    }
    windows.install_mode = *parsed;
  }
  auto args = object.value().optional<std::vector<std::string>>("installerArgs");
  if (args.has_error()) return make_error(std::move(args).error().message);
  // When present, installerArgs replaces the defaults rather than adding to them.
  if (args.value()) windows.installer_args = std::move(*args.value());
  return windows;
}

}  // namespace

Result<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& value) {
  auto object = json::Object::from(value, "the updater settings (an object)");
  if (object.has_error()) return make_error(std::move(object).error().message);
  const json::Object& settings_object = object.value();
  UpdaterSettings settings;

  auto endpoints = settings_object.optional<std::vector<std::string>>("endpoints");
  if (endpoints.has_error()) return make_error(std::move(endpoints).error().message);
  // A missing endpoints key leaves the list empty. That passes here, but build_updater later fails
  // with no_endpoints.
  if (endpoints.value()) {
    for (const std::string& text : *endpoints.value()) {
      auto parsed = url::parse(text);
      if (parsed.has_error()) {
        // The first URL that does not parse stops reading; dump() gives the text as a JSON string,
        // with quotes and escapes.
        return make_error("invalid value: string " + json::Value(text).dump() +
                          ", expected a URL (" + parsed.error().reason + ")");
      }
      settings.endpoints.push_back(std::move(parsed).value());
    }
  }

  auto pubkey = settings_object.required<std::string>("pubkey");
  if (pubkey.has_error()) return make_error(std::move(pubkey).error().message);
  settings.pubkey = std::move(pubkey).value();

  // An explicit null for windows counts as absent and keeps the default Windows settings.
  if (const json::Value* windows = settings_object.find("windows"); windows && !windows->is_null()) {
    auto read = read_windows(*windows);
    if (read.has_error()) return make_error(std::move(read).error());
    settings.windows = std::move(read).value();
  }

  auto insecure = read_flag(settings_object, "dangerousInsecureTransportProtocol");
  if (insecure.has_error()) return make_error(std::move(insecure).error());
  settings.dangerous_insecure_transport_protocol = insecure.value();
  auto certs = read_flag(settings_object, "dangerousAcceptInvalidCerts");
  if (certs.has_error()) return make_error(std::move(certs).error());
  settings.dangerous_accept_invalid_certs = certs.value();
  auto hostnames = read_flag(settings_object, "dangerousAcceptInvalidHostnames");
  if (hostnames.has_error()) return make_error(std::move(hostnames).error());
  settings.dangerous_accept_invalid_hostnames = hostnames.value();
  return settings;
}

Result<void, UpdateError> check_endpoints_secure(const UpdaterSettings& settings) {
  // The insecure-transport flag skips the check. An empty endpoint list also passes, and the first
  // endpoint whose scheme is not exactly "https", such as "http", fails.
  if (settings.dangerous_insecure_transport_protocol) return Ok{};
  for (const url::UrlRecord& endpoint : settings.endpoints) {
    if (endpoint.scheme != "https") return make_error(update_error(UpdateErrorKind::insecure_endpoint));
  }
  return Ok{};
}

}  // namespace corvelle::updater
