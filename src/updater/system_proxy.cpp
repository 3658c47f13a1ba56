/*
 * Reads the current user's proxy settings from the registry through the platform layer, then picks
 * a proxy URL for one request. read_internet_settings_proxy checks ProxyEnable and ProxyServer and
 * keeps the raw ProxyServer and ProxyOverride texts. internet_settings_proxy_for splits both into
 * entries, tests the target against the bypass patterns, and then chooses a per-scheme, SOCKS or
 * single proxy.
 */
#include "updater/system_proxy.h"

#include <vector>

#include "support/ascii.h"

namespace corvelle::updater {
namespace {

bool is_separator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The non-empty entries of a list separated by ";" or white space.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_separator(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_separator(list[i])) ++i;
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

// Whole-text match of `pattern` (lower case) in which "*" matches any run.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Matching with backtracking: star remembers the last '*' and resume the text position it was
  // tried from; on a mismatch the star takes one more character. For "*.ex.com" against
  // "a.ex.com", the star first takes nothing, fails on 'a', then takes "a", and ".ex.com" matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass_list, const url::UrlRecord& url) {
  // Both host and patterns are lowered, so the comparison ignores ASCII case; a URL without a host
  // is compared as "".
  const std::string host = ascii::lowered(url.host.value_or(""));
  // Without an explicit port, 443 is used for https and 80 for every other scheme, so a "*:443"
  // entry matches an https URL on its default port.
  const unsigned port = url.port ? *url.port : (url.scheme == "https" ? 443u : 80u);
  const std::string host_and_port = host + ":" + std::to_string(port);
  for (std::string_view entry : entries(bypass_list)) {
    const std::string pattern = ascii::lowered(entry);
    if (pattern == "<local>") {
      // A plain host name: no dot, and no IP address (IPv6 has colons).
      if (!host.empty() && host.find('.') == std::string::npos && host.front() != '[') return true;
      continue;
    }
    // Each pattern is tried on the bare host and on host:port, so both "example.com" and
    // "example.com:8080" entries can match.
    if (wildcard_match(pattern, host) || wildcard_match(pattern, host_and_port)) return true;
  }
  return false;
}

// "host:port" becomes "<default_scheme>://host:port"; a value with its own
// scheme stays as it is.
std::string proxy_url(std::string_view value, std::string_view default_scheme) {
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return std::string(default_scheme) + "://" + std::string(value);
}

std::optional<std::string> text_value(const platform::RegistryKey& key, std::string_view name) {
  auto value = key.query_value(name);
  if (value.has_error()) return std::nullopt;
  const auto type = value.value().type;
  // Only REG_SZ and REG_EXPAND_SZ count as text; any other type is treated like a missing value.
  if (type != platform::RegistryValueType::sz && type != platform::RegistryValueType::expand_sz) {
    return std::nullopt;
  }
  return platform::text_from_reg_sz_data(value.value().data);
}

}  // namespace

std::optional<InternetSettingsProxy> read_internet_settings_proxy(platform::Platform& platform) {
  auto key = platform.open_registry_key(INTERNET_SETTINGS_KEY_PATH, platform::RegistryAccess::read);
  if (key.has_error()) return std::nullopt;
  auto enable = key.value()->query_value("ProxyEnable");
  if (enable.has_error() || enable.value().type != platform::RegistryValueType::dword ||
      enable.value().data.size() != 4) {
    return std::nullopt;
  }
  const auto& d = enable.value().data;
  // OR-ing the four bytes tests the value for zero without depending on byte order.
  if ((d[0] | d[1] | d[2] | d[3]) == 0) return std::nullopt;
  auto server = text_value(*key.value(), "ProxyServer");
  // A ProxyServer made only of separators such as " ; " has no entries and counts as blank.
  if (!server || entries(*server).empty()) return std::nullopt;
  return InternetSettingsProxy{std::move(*server),
                               text_value(*key.value(), "ProxyOverride").value_or("")};
}

std::optional<std::string> internet_settings_proxy_for(const InternetSettingsProxy& settings,
                                                       const url::UrlRecord& url) {
  // Bypass is checked first, so a listed host goes direct whatever ProxyServer holds.
  if (bypassed(settings.bypass, url)) return std::nullopt;
  const auto list = entries(settings.server);
  if (list.empty()) return std::nullopt;
  bool per_scheme = false;
  std::optional<std::string_view> for_scheme;
  std::optional<std::string_view> socks;
  for (std::string_view entry : list) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    // A single entry with '=' switches the list to per-scheme mode, even when its value is empty;
    // entries without '=' are then ignored.
    per_scheme = true;
    const std::string scheme = ascii::lowered(entry.substr(0, equals));
    const std::string_view value = entry.substr(equals + 1);
    if (value.empty()) continue;
    // The first non-empty entry for the URL's scheme wins; scheme names are lowered before
    // comparison with url.scheme.
    if (scheme == url.scheme && !for_scheme) for_scheme = value;
    if (scheme == "socks" && !socks) socks = value;
  }
  // One proxy for every scheme.
  if (!per_scheme) return proxy_url(list.front(), "http");
  if (for_scheme) return proxy_url(*for_scheme, "http");
  // A socks= entry serves only schemes without an entry of their own, and a bare value gets the
  // socks4 scheme.
  if (socks) return proxy_url(*socks, "socks4");
  // A per-scheme list that names neither this scheme nor socks sends the request direct.
  return std::nullopt;
}

}  // namespace corvelle::updater
