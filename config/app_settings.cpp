// The values of the application settings that are not plain records:
// start-page and update URLs, plugin settings, the version parse and the
// resolution of a window's start URL.
#include <charconv>
#include <string>
#include <string_view>

#include "framework/built_in_context.h"

namespace corvelle {

std::string start_page_url_text() {
  return "https://" + std::string(APP_HOST) + std::string(START_PATH);
}

std::string update_endpoint_url_text() {
  return "https://" + std::string(APP_HOST) + "/downloads/latest.json";
}

nlohmann::json deep_link_plugin_settings() {
  return nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({DEEP_LINK_SCHEME})}}}};
}

nlohmann::json updater_plugin_settings() {
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({update_endpoint_url_text()})},
      {"pubkey", UPDATE_PUBLIC_KEY},
      {"windows", {{"installMode", "passive"}}},
  };
}

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric identifier: digits, no leading zero unless it is "0".
Result<std::uint64_t, std::string> read_number(std::string_view text, std::string_view what) {
  if (!all_digits(text)) {
    return make_error("version " + std::string(what) + " is not a number: '" + std::string(text) + "'");
  }
  if (text.size() > 1 && text[0] == '0') {
    return make_error("version " + std::string(what) + " has a leading zero: '" + std::string(text) + "'");
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return make_error("version " + std::string(what) + " is out of range: '" + std::string(text) + "'");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
// carry no leading zero.
Result<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                            bool numeric_without_leading_zero) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return make_error("empty " + std::string(what) + " identifier");
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return make_error("invalid character in " + std::string(what) + ": '" + std::string(part) + "'");
      }
    }
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return make_error(std::string(what) + " identifier has a leading zero: '" + std::string(part) + "'");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return Ok{};
}

}  // namespace

Result<PackageVersion, std::string> parse_package_version(std::string_view text) {
  PackageVersion version;
  std::string_view rest = text;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (auto checked = check_identifiers(build, "build metadata", false); checked.has_error()) {
      return make_error(checked.error());
    }
    version.build_metadata = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (auto checked = check_identifiers(pre, "pre-release", true); checked.has_error()) {
      return make_error(checked.error());
    }
    version.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }
  const std::size_t first_dot = rest.find('.');
  const std::size_t second_dot =
      first_dot == std::string_view::npos ? std::string_view::npos : rest.find('.', first_dot + 1);
  if (first_dot == std::string_view::npos || second_dot == std::string_view::npos) {
    return make_error("version is not MAJOR.MINOR.PATCH: '" + std::string(text) + "'");
  }
  auto major = read_number(rest.substr(0, first_dot), "major");
  if (major.has_error()) return make_error(std::move(major).error());
  auto minor = read_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
  if (minor.has_error()) return make_error(std::move(minor).error());
  auto patch = read_number(rest.substr(second_dot + 1), "patch");
  if (patch.has_error()) return make_error(std::move(patch).error());
  version.major = major.value();
  version.minor = minor.value();
  version.patch = patch.value();
  return version;
}

Result<url::UrlRecord, std::string> resolve_window_start_url(const WindowSettings& settings,
                                                              const AppSettings& app) {
  if (settings.url.kind == WindowUrl::Kind::external) {
    if (!settings.url.external) return make_error(std::string("window has no external URL"));
    return *settings.url.external;
  }
  if (!app.frontend_url) return make_error(std::string("no front-end URL is configured"));
  if (settings.url.app_page_path == APP_INDEX_PAGE) return *app.frontend_url;
  auto resolved = url::parse(settings.url.app_page_path, &*app.frontend_url);
  if (resolved.has_error()) {
    return make_error("application page '" + settings.url.app_page_path +
                      "' does not resolve: " + resolved.error().reason);
  }
  return std::move(resolved).value();
}

}  // namespace corvelle
