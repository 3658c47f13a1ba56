// The URL policy: which URLs load, which go outside, which do nothing; the
// in-app path check; the launch of outside URLs.
#include "navigation/url_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "navigation_test_support.h"
#include "platform/fake/fake_platform.h"
#include "support/trace.h"

namespace corvelle::navigation {
namespace {

using testing::on_app_host;
using testing::parsed;

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return out;
}

struct UrlCase {
  std::string url;
  UrlVerdict verdict;
  bool app_host;
};

std::vector<UrlCase> url_cases() {
  return {
      // The application host over https and http, however it is written.
      {on_app_host("https://", "/desktop"), UrlVerdict::allow, true},
      {on_app_host("http://", "/cases"), UrlVerdict::allow, true},
      {"HTTPS://" + upper(APP_HOST) + "/Desktop", UrlVerdict::allow, true},
      {on_app_host("https://", ":8443/desktop"), UrlVerdict::allow, true},
      {on_app_host("https://user:secret@", "/desktop"), UrlVerdict::allow, true},
      {on_app_host("https://", ":443/"), UrlVerdict::allow, true},
      // Subdomains, at any depth.
      {on_app_host("https://www."), UrlVerdict::allow, true},
      {on_app_host("https://a.b.c."), UrlVerdict::allow, true},
      // Look-alikes are other sites.
      {on_app_host("https://evil"), UrlVerdict::external, false},
      {on_app_host("https://", "."), UrlVerdict::external, false},
      {on_app_host("https://", ".evil.example"), UrlVerdict::external, false},
      {on_app_host("https://www.", ".evil.example/desktop"), UrlVerdict::external, false},
      {"https://" + std::string(APP_HOST).substr(1), UrlVerdict::external, false},
      {"https://example.com/" + std::string(APP_HOST), UrlVerdict::external, false},
      {"https://example.com/?next=https://" + std::string(APP_HOST), UrlVerdict::external, false},
      {"https://[::1]/", UrlVerdict::external, false},
      {"http://127.0.0.1:8080/", UrlVerdict::external, false},
      // In-page schemes load; none of them has a host.
      {"about:blank", UrlVerdict::allow, false},
      {"blob:" + on_app_host("https://", "/0b8f7e52-6d2c-4b1e-9a5e-2a6f1c0d9e11"),
       UrlVerdict::allow, false},
      // A blob: URL is judged by the origin it names: the application's own
      // (its host or a subdomain, http or https) loads; any other is an
      // outside page.
      {"blob:" + on_app_host("http://", "/0b8f"), UrlVerdict::allow, false},
      {"blob:" + on_app_host("https://eu.", "/0b8f"), UrlVerdict::allow, false},
      {"blob:" + on_app_host("https://", ":8443/0b8f"), UrlVerdict::allow, false},
      {"blob:https://frames.example/0b8f", UrlVerdict::external, false},
      {"blob:" + on_app_host("https://evil", "/0b8f"), UrlVerdict::external, false},
      {"blob:" + on_app_host("https://", ".evil.example/0b8f"), UrlVerdict::external, false},
      {"blob:null/0b8f", UrlVerdict::external, false},
      {"blob:" + on_app_host("ws://", "/0b8f"), UrlVerdict::external, false},
      {"blob:file:///0b8f", UrlVerdict::external, false},
      {"blob:0b8f", UrlVerdict::external, false},
      {"data:text/html;charset=utf-8,%3Cp%3Ex", UrlVerdict::allow, false},
      {"javascript:void(0)", UrlVerdict::allow, false},
      // Mail, telephone and messaging go to their handlers.
      {"mailto:someone@" + std::string(APP_HOST), UrlVerdict::external, false},
      {"MAILTO:someone@example.com", UrlVerdict::external, false},
      {"tel:+15555550100", UrlVerdict::external, false},
      {"sms:+15555550100?body=hi", UrlVerdict::external, false},
      // Everything else is neither loaded nor opened, even on the host.
      {"corvelle://open?path=/cases/42", UrlVerdict::refuse, false},
      {"file:///etc/passwd", UrlVerdict::refuse, false},
      {on_app_host("ws://", "/socket"), UrlVerdict::refuse, true},
      {on_app_host("wss://", "/socket"), UrlVerdict::refuse, true},
      {on_app_host("ftp://", "/pub"), UrlVerdict::refuse, true},
      {"view-source:" + on_app_host("https://"), UrlVerdict::refuse, false},
      {"intent://scan/#Intent;scheme=zxing;end", UrlVerdict::refuse, false},
      {"httpx://example.com/", UrlVerdict::refuse, false},
      {"https+x://example.com/", UrlVerdict::refuse, false},
      {"ms-settings:network", UrlVerdict::refuse, false},
  };
}

TEST(UrlPolicy, ClassifiesUrlsAsTheParserStoresThem) {
  for (const UrlCase& c : url_cases()) {
    SCOPED_TRACE(c.url);
    const ParsedUrl url = parsed(c.url);
    EXPECT_EQ(verdict_name(classify_url(url)), verdict_name(c.verdict));
    EXPECT_EQ(is_app_host(url), c.app_host);
  }
}

TEST(UrlPolicy, ComparesTheHostByItsLastBytes) {
  // Records built directly, with hosts no parser would produce, so that the
  // length rules are seen on their own.
  const auto host = [](std::string text) {
    ParsedUrl url;
    url.scheme = "https";
    url.host = std::move(text);
    return url;
  };
  const std::string app(APP_HOST);
  EXPECT_TRUE(is_app_host(host(app)));
  EXPECT_TRUE(is_app_host(host("." + app)));
  EXPECT_TRUE(is_app_host(host("x." + app)));
  EXPECT_FALSE(is_app_host(host("x" + app)));  // one byte longer, no dot
  EXPECT_FALSE(is_app_host(host(app + ".")));  // one byte longer, trailing dot
  EXPECT_FALSE(is_app_host(host(app.substr(0, app.size() - 1))));
  EXPECT_FALSE(
      is_app_host(host(upper(app))));  // the parser lower-cases; a record is taken as it is
  EXPECT_FALSE(is_app_host(host("")));
  ParsedUrl no_host;
  no_host.scheme = "https";
  EXPECT_FALSE(is_app_host(no_host));
  no_host.scheme.clear();
  EXPECT_EQ(classify_url(no_host), UrlVerdict::refuse);
}

TEST(UrlPolicy, InAppPathsAreThePrefixesAndWhatLiesBelowThem) {
  struct PathCase {
    std::string_view path;
    bool in_app;
  };
  const PathCase cases[] = {
      {"/desktop", true},
      {"/desktop/", true},
      {"/desktop/inbox", true},
      {"/desktopx", false},
      {"/Desktop", false},
      {"/", false},
      {"", false},
      {"/_api", true},
      {"/_api/x", true},
      {"/_apix", false},
      {"/cases/42", true},
      {"/cases-old", false},
      {"/pricing", false},
      {"/desk", false},
      {"//desktop", false},
      {"/refund-policy", true},
      {"/subscription-inactive/x", true},
      {"/subscriptions", true},
      {"/subscription", false},
      {"/%64esktop", false},
      {"desktop", false},
      {"/desktop%2Fx", false},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(is_in_app_path(c.path), c.in_app) << "path '" << c.path << "'";
  }
  // Every entry of the table is an in-app path on its own and with a subpage.
  for (std::string_view prefix : APP_PATH_PREFIXES) {
    EXPECT_TRUE(is_in_app_path(prefix)) << prefix;
    EXPECT_TRUE(is_in_app_path(std::string(prefix) + "/x")) << prefix;
    EXPECT_FALSE(is_in_app_path(std::string(prefix) + "x")) << prefix;
  }
}

// The 29 in-app prefixes, written out here and not taken from the table, so
// that a changed, dropped, added or reordered entry shows.
constexpr std::string_view EXPECTED_APP_PATH_PREFIXES[] = {
    "/desktop",   "/auth",          "/onboarding",    "/choose-plan", "/subscription-inactive",
    "/ai-tools",  "/approvals",     "/assistant",     "/automations", "/billing",
    "/calendar",  "/canvas",        "/cases",         "/clients",     "/court-intelligence",
    "/dashboard", "/file-manager",  "/knowledge",     "/notifications", "/settings",
    "/subscriptions", "/tasks",     "/contact",       "/help",        "/docs",
    "/privacy",   "/terms",         "/refund-policy", "/_api",
};

TEST(UrlPolicy, ThePathTableHoldsExactlyTheTwentyNinePrefixesInOrder) {
  ASSERT_EQ(std::size(EXPECTED_APP_PATH_PREFIXES), 29u);
  ASSERT_EQ(APP_PATH_PREFIXES.size(), std::size(EXPECTED_APP_PATH_PREFIXES));
  for (std::size_t i = 0; i < APP_PATH_PREFIXES.size(); ++i) {
    EXPECT_EQ(APP_PATH_PREFIXES[i], EXPECTED_APP_PATH_PREFIXES[i]) << "entry " << i;
  }
  // What the hook decides follows the list: each prefix and its subpages are
  // in the app, its neighbours by one character are not (unless they are an
  // entry of their own, as "/subscriptions" is beside "/subscription-...").
  for (std::string_view prefix : EXPECTED_APP_PATH_PREFIXES) {
    const std::string p(prefix);
    EXPECT_TRUE(is_in_app_path(p)) << p;
    EXPECT_TRUE(is_in_app_path(p + "/")) << p;
    EXPECT_TRUE(is_in_app_path(p + "/a/b")) << p;
    EXPECT_FALSE(is_in_app_path(p + "-x")) << p;
    EXPECT_FALSE(is_in_app_path(p.substr(0, p.size() - 1))) << p;
    std::string upper = p;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(is_in_app_path(upper)) << p;
  }
}

TEST(UrlPolicy, PathsAreJudgedWithoutQueryAndFragmentAsTheParserSerialisesThem) {
  EXPECT_TRUE(is_in_app_path(parsed(on_app_host("https://", "/cases?x=1#y")).serialize_path()));
  EXPECT_TRUE(
      is_in_app_path(parsed(on_app_host("https://", "/desktop/../cases")).serialize_path()));
  EXPECT_FALSE(
      is_in_app_path(parsed(on_app_host("https://", "/desktop?/x")).serialize_path() + "x"));
  EXPECT_FALSE(is_in_app_path(parsed(on_app_host("https://")).serialize_path()));
}

TEST(UrlPolicy, OriginIsTheSiteRootAndParsedAnewEveryTime) {
  EXPECT_EQ(ORIGIN, "https://" + std::string(APP_HOST));
  ParsedUrl first = init_origin();
  EXPECT_EQ(first.serialize(), std::string(ORIGIN) + "/");
  EXPECT_FALSE(is_in_app_path(first.serialize_path()));
  EXPECT_EQ(classify_url(first), UrlVerdict::allow);
  // The caller owns what it gets: changing it changes no later result.
  first.path = {"desktop"};
  first.fragment = "x";
  EXPECT_EQ(init_origin().serialize(), std::string(ORIGIN) + "/");
  EXPECT_EQ(start_url_text(), std::string(ORIGIN) + "/desktop");
  EXPECT_EQ(APP_PATH_PREFIXES.front(), "/desktop");
  EXPECT_EQ(APP_PATH_PREFIXES.back(), "/_api");
}

TEST(UrlPolicy, OpensOnlyTheFiveSchemesOutsideWithTheWholeUrl) {
  platform::fake::FakePlatform fake;
  const std::vector<std::string> opened = {
      "https://example.com/a?b=c#d",
      on_app_host("https://", "/desktop"),  // the host is not examined here
      "http://example.com/",
      "mailto:someone@example.com?subject=Hi%20there",
      "tel:+15555550100",
      "sms:+15555550100",
  };
  const std::vector<std::string> ignored = {
      "javascript:alert(1)", "data:text/html,x",
      "about:blank",         "file:///etc/passwd",
      "corvelle://open",     "ftp://example.com/",
      on_app_host("wss://"), "blob:https://example.com/x",
  };
  for (const std::string& text : ignored) open_externally(fake, parsed(text));
  for (const std::string& text : opened) open_externally(fake, parsed(text));
  EXPECT_EQ(fake.opened_urls(), opened);
  // No trace line for the ignored ones: they return before anything else.
  std::vector<std::string> lines;
  set_trace_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  open_externally(fake, parsed("javascript:alert(1)"));
  open_externally(fake, parsed("https://example.com/"));
  set_trace_sink({});
  EXPECT_EQ(lines, std::vector<std::string>{"open externally: https://example.com/"});
}

TEST(UrlPolicy, ALaunchFailureIsDropped) {
  platform::fake::FakePlatform fake;
  fake.fail_url_launch(platform::os_error(platform::OS_ERROR_NO_ASSOCIATION));
  open_externally(fake, parsed("tel:+15555550100"));
  EXPECT_EQ(fake.opened_urls(), std::vector<std::string>{"tel:+15555550100"});
}

}  // namespace
}  // namespace corvelle::navigation
