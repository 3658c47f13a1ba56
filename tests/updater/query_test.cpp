// build_updater and query_update_service against the local update server.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.h"
#include "platform/fake/fake_platform.h"
#include "updater/updater.h"

namespace corvelle::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::UpdateServer;

// Builds options for a 1.4.0 NSIS install at /opt/corvelle with a 5 s request limit. Each endpoint
// text is parsed and its value taken without a check, so the callers pass only well-formed URLs.
UpdaterOptions options_for(std::vector<std::string> endpoints, std::string_view version = "1.4.0") {
  UpdaterOptions options;
  options.product_name = "Corvelle";
  options.current_version = semver::parse_version(version).value();
  for (const auto& e : endpoints) options.settings.endpoints.push_back(url::parse(e).value());
  options.settings.pubkey = "unused here";
  options.executable_path = "/opt/corvelle/corvelle";
  options.request_time_limit = 5s;
  options.bundle = BundleKind::nsis;
  return options;
}

// Builds the updater and runs query_update_service to completion. A failed build is reported with
// EXPECT rather than ASSERT because this helper must return a value.
QueryOutcome query(UpdaterOptions options) {
  auto updater = build_updater(std::move(options));
  EXPECT_TRUE(updater.ok()) << updater_error_text(updater.error());
  return testing::run_task(query_update_service(updater.value()));
}

// The version text is passed through unchanged, so a test can give "v1.5.0". The single platform
// entry defaults to "windows-x86_64", the last name in the fallback list the NSIS updater looks up
// (see the error text in EqualAndOlderVersionsAreNotOffered).
json manifest(std::string_view version, std::string_view key = "windows-x86_64") {
  return {{"version", version},
          {"notes", "Fixes."},
          {"pub_date", "2026-03-01T10:00:00Z"},
          {"platforms",
           {{key, {{"url", "https://dl.test/Corvelle-setup.exe"}, {"signature", "c2ln"}}}}}};
}

// Wraps a manifest as a server route whose body is the serialized JSON text; routes also take
// status, headers, mode and stall_seconds keys.
json body(const json& value) { return {{"body", value.dump()}}; }

// One UpdateServer is shared by every test of the suite. SetUp clears its request log so each test
// sees only its own requests. The server reference is bound when each fixture is constructed,
// which happens after SetUpTestSuite has created the server.
class QueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_server = new UpdateServer(); }
  static void TearDownTestSuite() {
    delete shared_server;
    shared_server = nullptr;
  }
  void SetUp() override { server.clear_requests(); }
  // Request targets in arrival order; the tests use it to show which endpoints were never
  // contacted.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r["target"]);
    return out;
  }
  static UpdateServer* shared_server;
  UpdateServer& server = *shared_server;
};
UpdateServer* QueryTest::shared_server = nullptr;

// build_updater rejects an empty endpoint list, takes the extract folder as the parent of
// executable_path for both '/' and '\\' separators, and fails when the path has no folder part at
// all, as with the bare name "corvelle".
TEST(BuildUpdater, EndpointsAndExtractFolder) {
  auto none = build_updater(options_for({}));
  ASSERT_TRUE(none.has_error());
  EXPECT_EQ(updater_error_text(none.error()), "Updater does not have any endpoints set.");

  auto options = options_for({"https://a.test/m.json"});
  // options.endpoints replaces the settings' endpoint list rather than adding to it, so only
  // b.test is left.
  options.endpoints = std::vector<url::UrlRecord>{url::parse("https://b.test/m.json").value()};
  auto overridden = build_updater(options);
  ASSERT_TRUE(overridden.ok());
  ASSERT_EQ(overridden.value().endpoints.size(), 1u);
  EXPECT_EQ(overridden.value().endpoints[0].href(), "https://b.test/m.json");
  EXPECT_EQ(overridden.value().arch, "x86_64");
  EXPECT_EQ(overridden.value().extract_folder, "/opt/corvelle");

  auto windows_path = options_for({"https://a.test/m.json"});
  windows_path.executable_path = "C:\\Program Files\\Corvelle\\Corvelle.exe";
  EXPECT_EQ(build_updater(windows_path).value().extract_folder, "C:\\Program Files\\Corvelle");

  auto bare = options_for({"https://a.test/m.json"});
  bare.executable_path = "corvelle";
  auto no_folder = build_updater(bare);
  ASSERT_TRUE(no_folder.has_error());
  EXPECT_EQ(updater_error_text(no_folder.error()),
            "Failed to determine updater package extract path.");
}

// The route "*" answers every target. Each placeholder is filled in, and the '+' of "1.4.0+7" is
// percent-encoded, giving "/u/windows/x86_64/1.4.0%2B7?b=nsis". A 204 is a success with an empty
// optional, meaning no update.
TEST_F(QueryTest, TemplatedRequestAndNoUpdateOn204) {
  server.set_routes({{"*", {{"status", 204}}}});
  auto result = query(options_for(
      {server.url("/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}")}, "1.4.0+7"));
  ASSERT_TRUE(result.ok()) << updater_error_text(result.error());
  EXPECT_FALSE(result.value().has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/u/windows/x86_64/1.4.0%2B7?b=nsis");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], UPDATE_CLIENT_AGENT);
}

// The leading "v" of "v1.5.0" is dropped from update.version, while raw_json keeps the manifest as
// served. Install mode, relaunch and timeout show their defaults. The server records header names
// in lower case, hence "x-channel".
TEST_F(QueryTest, NewerVersionIsOffered) {
  server.set_routes({{"/m.json", body(manifest("v1.5.0"))}});
  auto options = options_for({server.url("/m.json")});
  options.launch_args = {"/opt/corvelle/corvelle", "corvelle://x"};
  options.headers = HeaderMap{{"accept", "application/vnd.test+json"}, {"X-Channel", "stable"}};
  auto result = query(options);
  ASSERT_TRUE(result.ok()) << updater_error_text(result.error());
  ASSERT_TRUE(result.value().has_value());
  const AvailableUpdate& update = *result.value();
  EXPECT_EQ(update.version, "1.5.0");
  EXPECT_EQ(update.current_version, "1.4.0");
  EXPECT_EQ(update.notes, "Fixes.");
  ASSERT_TRUE(update.pub_date.has_value());
  EXPECT_EQ(update.pub_date->hour, 10);
  EXPECT_EQ(update.download_url.href(), "https://dl.test/Corvelle-setup.exe");
  EXPECT_EQ(update.signature, "c2ln");
  EXPECT_EQ(update.target, "windows");
  EXPECT_EQ(update.raw_json, manifest("v1.5.0"));
  EXPECT_EQ(update.launch_args, options.launch_args);
  EXPECT_EQ(update.install_mode, InstallMode::passive);
  EXPECT_EQ(update.relaunch_after_install, Relaunch::yes);
  EXPECT_FALSE(update.timeout.has_value());
  // The configured Accept stays the only one.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/vnd.test+json");
  EXPECT_EQ(requests[0]["headers"]["x-channel"], "stable");
}

// Equal and older versions give an empty result, while "1.4.0+1" is offered against 1.4.0, so
// build metadata makes a version count as newer here.
TEST_F(QueryTest, EqualAndOlderVersionsAreNotOffered) {
  server.set_routes({{"/same.json", body(manifest("1.4.0"))},
                     {"/older.json", body(manifest("1.3.0"))},
                     {"/build.json", body(manifest("1.4.0+1"))},
                     {"/msi-only.json", body(manifest("1.3.0", "windows-x86_64-msi"))}});
  for (std::string_view path : {"/same.json", "/older.json"}) {
    auto result = query(options_for({server.url(path)}));
    ASSERT_TRUE(result.ok()) << path;
    EXPECT_FALSE(result.value().has_value()) << path;
  }
  auto build = query(options_for({server.url("/build.json")}));
  ASSERT_TRUE(build.ok());
  EXPECT_TRUE(build.value().has_value());
  // The platform keys are looked up even when the version is older.
  auto msi_only = query(options_for({server.url("/msi-only.json")}));
  ASSERT_TRUE(msi_only.has_error());
  EXPECT_EQ(
      updater_error_text(msi_only.error()),
      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
      "in the response `platforms` object");
}

// Endpoints are tried in order. A connection refused, a 404, a 500 or a manifest lacking fields
// moves on to the next one. A body that is not JSON ends the query, and a 204 ends it with no
// update.
TEST_F(QueryTest, EndpointsInTurn) {
  const std::string refused =
      "https://127.0.0.1:" + std::to_string(testing::refused_port()) + "/m.json";
  server.set_routes({{"/good.json", body(manifest("1.5.0"))},
                     {"/other.json", body(manifest("1.6.0"))},
                     {"/bad.json", body(json{{"version", "1.5.0"}})},
                     {"/empty.json", {{"body", ""}}},
                     {"/error.json", {{"status", 500}, {"body", "down"}}},
                     {"/none", {{"status", 204}}}});

  // When every endpoint answers 404, only this generic error is left.
  auto all_missing = query(options_for({server.url("/missing1"), server.url("/missing2")}));
  ASSERT_TRUE(all_missing.has_error());
  EXPECT_EQ(updater_error_text(all_missing.error()),
            "Could not fetch a valid release JSON from the remote");

  // A send error is remembered past a later 404.
  auto refused_then_404 = query(options_for({refused, server.url("/missing")}));
  ASSERT_TRUE(refused_then_404.has_error());
  EXPECT_EQ(refused_then_404.error().kind, UpdateErrorKind::http_client);
  EXPECT_NE(updater_error_text(refused_then_404.error()).find(refused), std::string::npos);

  auto refused_then_good = query(options_for({refused, server.url("/good.json")}));
  ASSERT_TRUE(refused_then_good.ok()) << updater_error_text(refused_then_good.error());
  EXPECT_EQ(refused_then_good.value()->version, "1.5.0");

  server.clear_requests();
  auto good_first = query(options_for({server.url("/good.json"), server.url("/other.json")}));
  ASSERT_TRUE(good_first.ok());
  EXPECT_EQ(good_first.value()->version, "1.5.0");
  EXPECT_EQ(targets(), std::vector<std::string>{"/good.json"});

  // "/bad.json" has no platforms, so the query moves on and the second endpoint's 1.6.0 is
  // offered.
  auto bad_then_good = query(options_for({server.url("/bad.json"), server.url("/other.json")}));
  ASSERT_TRUE(bad_then_good.ok());
  EXPECT_EQ(bad_then_good.value()->version, "1.6.0");

  // The manifest error from the first endpoint outlives the later 404, as the send error did
  // above.
  auto bad_only = query(options_for({server.url("/bad.json"), server.url("/missing")}));
  ASSERT_TRUE(bad_only.has_error());
  EXPECT_EQ(bad_only.error().kind, UpdateErrorKind::manifest);
  EXPECT_EQ(updater_error_text(bad_only.error()),
            "the `url` field was not set on the updater response");

  server.clear_requests();
  // The empty body fails at once: "/good.json" is never requested, as targets() shows.
  auto empty = query(options_for({server.url("/empty.json"), server.url("/good.json")}));
  ASSERT_TRUE(empty.has_error());
  EXPECT_EQ(empty.error().kind, UpdateErrorKind::http_client);
  EXPECT_NE(updater_error_text(empty.error()).find("is not valid JSON"), std::string::npos);
  EXPECT_EQ(targets(), std::vector<std::string>{"/empty.json"});

  auto error_then_none = query(options_for({server.url("/error.json"), server.url("/none")}));
  ASSERT_TRUE(error_then_none.ok());
  EXPECT_FALSE(error_then_none.value().has_value());

  // The 204 settles the query as "no update" even though the next endpoint holds a malformed
  // manifest.
  auto none_first = query(options_for({server.url("/none"), server.url("/bad.json")}));
  ASSERT_TRUE(none_first.ok());
  EXPECT_FALSE(none_first.value().has_value());
}

// Both routes stall for 30 s, far beyond the 600 ms limit. A stall before the headers counts as a
// send error and the next endpoint is tried. A stall inside the body fails the whole query, and
// the 10 s bound shows the limit cut it short.
TEST_F(QueryTest, TimeLimitOfAManifestRequest) {
  server.set_routes(
      {{"/slow-headers", {{"mode", "stall_before_headers"}, {"stall_seconds", 30}}},
       {"/slow-body",
        {{"mode", "stall_in_body"}, {"stall_seconds", 30}, {"body", manifest("1.5.0").dump()}}},
       {"/good.json", body(manifest("1.5.0"))}});
  auto headers_late = options_for({server.url("/slow-headers"), server.url("/good.json")});
  headers_late.request_time_limit = 600ms;
  auto late = query(headers_late);
  // A send error: the next endpoint answers.
  ASSERT_TRUE(late.ok()) << updater_error_text(late.error());
  EXPECT_TRUE(late.value().has_value());

  server.clear_requests();
  auto body_late = options_for({server.url("/slow-body"), server.url("/good.json")});
  body_late.request_time_limit = 600ms;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = query(body_late);
  // Reading the body fails: the query ends at once.
  ASSERT_TRUE(stalled.has_error());
  EXPECT_EQ(stalled.error().kind, UpdateErrorKind::http_client);
  EXPECT_NE(updater_error_text(stalled.error()).find("timed out"), std::string::npos);
  EXPECT_EQ(targets(), std::vector<std::string>{"/slow-body"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The fake platform supplies the Internet Settings values, and TunnelProxy records each CONNECT it
// receives. The first query goes through the proxy, which is asked to connect to the update
// server's own host and port.
TEST_F(QueryTest, TheSystemProxyOfTheInternetSettingsKey) {
  server.set_routes({{"/m.json", body(manifest("1.5.0"))}});
  testing::TunnelProxy proxy;
  platform::fake::FakePlatform fake;
  const std::string key(INTERNET_SETTINGS_KEY_PATH);
  fake.registry_set(key, "ProxyEnable", {platform::RegistryValueType::dword,
                                         platform::reg_dword_data(1)});
  const auto set_server = [&](const std::string& value) {
    fake.registry_set(key, "ProxyServer",
                      {platform::RegistryValueType::sz, platform::reg_sz_data(value)});
  };
  set_server("127.0.0.1:" + std::to_string(proxy.port()));
  auto options = options_for({server.url("/m.json")});
  options.platform = &fake;
  // Counts CONNECTs cumulatively across all the queries below, so each check compares against a
  // running total.
  const auto tunnelled = [&] { return proxy.requests().size(); };

  auto through = query(options);
  ASSERT_TRUE(through.ok()) << updater_error_text(through.error());
  EXPECT_TRUE(through.value().has_value());
  ASSERT_EQ(tunnelled(), 1u);
  EXPECT_EQ(proxy.requests()[0]["connect"], "127.0.0.1:" + std::to_string(server.port()));

  // The bypass list sends the request direct.
  fake.registry_set(key, "ProxyOverride",
                    {platform::RegistryValueType::sz, platform::reg_sz_data("localhost;127.0.0.1")});
  auto direct = query(options);
  ASSERT_TRUE(direct.ok()) << updater_error_text(direct.error());
  EXPECT_EQ(tunnelled(), 1u);
  // An empty ProxyOverride bypasses nothing, so the later queries are back to depending on the
  // proxy source alone.
  fake.registry_set(key, "ProxyOverride", {platform::RegistryValueType::sz, platform::reg_sz_data("")});

  // A proxy environment variable wins over the registry (whose proxy here
  // refuses every connection); so do a configured proxy and the no-proxy flag.
  set_server("127.0.0.1:1");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The variable is unset right after the query and before the assertions, so a failing check
  // cannot leave it set for later tests.
  setenv("https_proxy", proxy_url.c_str(), 1);
  auto by_environment = query(options);
  unsetenv("https_proxy");
  ASSERT_TRUE(by_environment.ok()) << updater_error_text(by_environment.error());
  EXPECT_EQ(tunnelled(), 2u);

  auto configured = options;
  configured.proxy = url::parse(proxy_url).value();
  auto by_configuration = query(configured);
  ASSERT_TRUE(by_configuration.ok()) << updater_error_text(by_configuration.error());
  EXPECT_EQ(tunnelled(), 3u);

  auto no_proxy = options;
  no_proxy.proxy_use = ProxyUse::none;
  auto without = query(no_proxy);
  ASSERT_TRUE(without.ok()) << updater_error_text(without.error());
  EXPECT_EQ(tunnelled(), 3u);

  // And with only the registry's refusing proxy, the request fails.
  auto refused = query(options);
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error().kind, UpdateErrorKind::http_client);
}

// The 302 carries a relative Location, which is resolved against the manifest URL and followed.
TEST_F(QueryTest, RedirectedManifest) {
  server.set_routes(
      {{"/latest.json",
        {{"status", 302}, {"headers", json::array({json::array({"Location", "/v/1.5.0.json"})})}}},
       {"/v/1.5.0.json", body(manifest("1.5.0"))}});
  auto result = query(options_for({server.url("/latest.json")}));
  ASSERT_TRUE(result.ok()) << updater_error_text(result.error());
  EXPECT_EQ(result.value()->version, "1.5.0");
}

// The comparator replaces the version check. It is given the current version parsed from the
// options (1.4.0), and returning true offers an older 1.0.0.
TEST_F(QueryTest, VersionComparatorDecides) {
  server.set_routes({{"/m.json", body(manifest("1.0.0"))}});
  auto options = options_for({server.url("/m.json")});
  semver::Version seen_current;
  options.version_comparator = [&](const semver::Version& current, const UpdateManifest& m) {
    seen_current = current;
    return m.version.major == 1;  // a downgrade, wanted
  };
  auto result = query(options);
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result.value().has_value());
  EXPECT_EQ(result.value()->version, "1.0.0");
  EXPECT_EQ(seen_current.to_string(), "1.4.0");
}

// The certificate check fails during the handshake, so the server records no request and the error
// is of kind http_client.
TEST(Query, CertificatesAreVerified) {
  UpdateServer untrusted(testing::ServerCertificate::untrusted);
  untrusted.set_routes({{"*", body(manifest("9.0.0"))}});
  auto result = query(options_for({untrusted.url("/m.json")}));
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::http_client);
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace corvelle::updater
