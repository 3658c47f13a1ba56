// The system's proxy in the Internet Settings key of the current user
// (Software\Microsoft\Windows\CurrentVersion\Internet Settings), which the
// update client uses when no proxy is configured and no proxy environment
// variable applies:
//
//   ProxyEnable    REG_DWORD, not 0: the proxy is on
//   ProxyServer    REG_SZ, "host:port" for every scheme, or a list such as
//                  "http=host:port;https=host:port;socks=host:port"
//   ProxyOverride  REG_SZ, ";"-separated hosts reached directly: "*" matches
//                  any run of characters, "<local>" every host name without
//                  a dot
//
// Read each time a client is built, so a change applies to the next request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/url.h"

namespace corvelle::updater {

inline constexpr std::string_view INTERNET_SETTINGS_KEY_PATH =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct InternetSettingsProxy {
  std::string server;  // ProxyServer as stored
  std::string bypass;  // ProxyOverride as stored, empty when missing
  friend bool operator==(const InternetSettingsProxy&, const InternetSettingsProxy&) = default;
};

// None when the key cannot be opened, ProxyEnable is missing, not a DWORD or
// 0, or ProxyServer is missing, not text or blank.
[[nodiscard]] std::optional<InternetSettingsProxy> read_internet_settings_proxy(
    platform::Platform& platform);

// The proxy URL for a request to `url` under `settings` ("http://host:port",
// "socks4://host:port" for a "socks=" entry); none when the request goes
// direct: its host is in the bypass list, or the list names no proxy for its
// scheme.
[[nodiscard]] std::optional<std::string> internet_settings_proxy_for(
    const InternetSettingsProxy& settings, const url::UrlRecord& url);

}  // namespace corvelle::updater
