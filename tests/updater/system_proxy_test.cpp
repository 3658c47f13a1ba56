// The system's proxy from the Internet Settings key: reading the three values,
// and which proxy (if any) a request gets from them.
#include "updater/system_proxy.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "updater/updater.h"

namespace corvelle::updater {
namespace {

using platform::RegistryValue;
using platform::RegistryValueType;

// Records a failure naming the text, then takes the value.
url::UrlRecord parse_url(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

TEST(InternetSettingsProxy, WhichProxyARequestGets) {
  struct Case {
    std::string server;
    std::string bypass;
    std::string url;
    std::optional<std::string> proxy;
  };
  const std::vector<Case> cases = {
      // One proxy for every scheme.
      {"proxy.corp:8080", "", "https://updates.example/m.json", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "", "http://updates.example/m.json", "http://proxy.corp:8080"},
      {" proxy.corp:8080 ", "", "https://a.example/", "http://proxy.corp:8080"},
      {"https://proxy.corp:8443", "", "https://a.example/", "https://proxy.corp:8443"},
      // A list by scheme: the request's own scheme, else socks, else direct.
      {"http=h.corp:80;https=s.corp:443", "", "https://a.example/", "http://s.corp:443"},
      {"http=h.corp:80;https=s.corp:443", "", "http://a.example/", "http://h.corp:80"},
      {"HTTPS=s.corp:443", "", "https://a.example/", "http://s.corp:443"},
      {"http=h.corp:80;socks=k.corp:1080", "", "https://a.example/", "socks4://k.corp:1080"},
      {"http=h.corp:80;ftp=f.corp:21", "", "https://a.example/", std::nullopt},
      {"https=;http=h.corp:80", "", "https://a.example/", std::nullopt},
      // The bypass list: exact hosts, wildcards, ports, <local>, any case.
      {"p:1", "updates.example", "https://updates.example/", std::nullopt},
      {"p:1", "UPDATES.Example", "https://updates.example/", std::nullopt},
      {"p:1", "other.example;updates.example", "https://updates.example/", std::nullopt},
      {"p:1", "*.example", "https://dl.updates.example/", std::nullopt},
      {"p:1", "*.example", "https://example/", "http://p:1"},
      {"p:1", "10.*", "https://10.1.2.3/", std::nullopt},
      {"p:1", "10.*", "https://110.1.2.3/", "http://p:1"},
      {"p:1", "updates.example:443", "https://updates.example/", std::nullopt},
      {"p:1", "updates.example:8443", "https://updates.example/", "http://p:1"},
      {"p:1", "updates.example:8443", "https://updates.example:8443/", std::nullopt},
      {"p:1", "<local>", "https://intranet/", std::nullopt},
      {"p:1", "<local>", "https://updates.example/", "http://p:1"},
      {"p:1", "<local>", "https://[::1]/", "http://p:1"},
      {"p:1", ";; ;", "https://updates.example/", "http://p:1"},
  };
  // Each failure message names all three inputs so the failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(internet_settings_proxy_for({c.server, c.bypass}, parse_url(c.url)), c.proxy)
        << "server \"" << c.server << "\" bypass \"" << c.bypass << "\" url " << c.url;
  }
}

// Writes named values under the Internet Settings key of a fake registry; dword and text build the
// typed values the reader checks.
class ReadInternetSettings : public ::testing::Test {
 protected:
  void set(const std::string& name, RegistryValue value) {
    fake.registry_set(std::string(INTERNET_SETTINGS_KEY_PATH), name, std::move(value));
  }
  static RegistryValue dword(std::uint32_t v) {
    return {RegistryValueType::dword, platform::reg_dword_data(v)};
  }
  static RegistryValue text(const std::string& v) {
    return {RegistryValueType::sz, platform::reg_sz_data(v)};
  }
  platform::fake::FakePlatform fake;
};

// A proxy is read only when ProxyEnable is a 4-byte DWORD (0 counts as off) and ProxyServer is
// text that is not just spaces and semicolons. A missing ProxyOverride reads as "".
TEST_F(ReadInternetSettings, TheProxyIsOnlyUsedWhenEnabledAndNamed) {
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // no key at all

  set("ProxyServer", text("proxy.corp:8080"));
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // no ProxyEnable
  set("ProxyEnable", dword(0));
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);
  set("ProxyEnable", text("1"));
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // not a DWORD
  set("ProxyEnable", {RegistryValueType::dword, {1, 0}});
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // a DWORD of 2 bytes

  set("ProxyEnable", dword(1));
  EXPECT_EQ(read_internet_settings_proxy(fake), (InternetSettingsProxy{"proxy.corp:8080", ""}));
  set("ProxyOverride", text("*.corp;<local>"));
  EXPECT_EQ(read_internet_settings_proxy(fake),
            (InternetSettingsProxy{"proxy.corp:8080", "*.corp;<local>"}));

  set("ProxyServer", text(" ; "));
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // blank
  set("ProxyServer", dword(8080));
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // not text

  set("ProxyServer", text("proxy.corp:8080"));
  // Opening the key for reading now fails with code 5, and the reader answers nullopt rather than
  // an error.
  fake.registry_fail_open(std::string(INTERNET_SETTINGS_KEY_PATH), platform::RegistryAccess::read,
                          5);
  EXPECT_EQ(read_internet_settings_proxy(fake), std::nullopt);  // access denied
}

// download_client_options takes the registry proxy only while update.proxy is unset and proxy_use
// is not none.
TEST_F(ReadInternetSettings, TheDownloadClientTakesItOnlyWithoutAConfiguredProxy) {
  set("ProxyEnable", dword(1));
  set("ProxyServer", text("proxy.corp:8080"));
  AvailableUpdate update;
  update.platform = &fake;
  EXPECT_EQ(download_client_options(update).internet_settings,
            (InternetSettingsProxy{"proxy.corp:8080", ""}));
  update.proxy = parse_url("http://configured.corp:3128");
  EXPECT_EQ(download_client_options(update).internet_settings, std::nullopt);
  update.proxy.reset();
  update.proxy_use = ProxyUse::none;
  EXPECT_EQ(download_client_options(update).internet_settings, std::nullopt);
}

}  // namespace
}  // namespace corvelle::updater
