// URL parser cases that the web-platform-tests data does not cover:
// ill-formed UTF-8, state overrides (the setter-like uses), host forms,
// origins, and URLs of the kinds the shell handles.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/url.h"
#include "wpt_data.h"

namespace corvelle::url {
namespace {

using corvelle::testing::ExactBuffer;

std::string href_or_failure(std::string_view input, std::string_view base_text = {}) {
  std::optional<UrlRecord> base;
  if (!base_text.empty()) {
    auto parsed = parse(base_text);
    if (parsed.has_error()) return "base failure";
    base = std::move(parsed).value();
  }
  const ExactBuffer buffer(input);
  auto url = parse(buffer.view(), base ? &*base : nullptr);
  return url.ok() ? url->href() : "failure";
}

struct ParseCase {
  std::string_view input;
  std::string_view base;
  std::string_view expected;  // href, or "failure"
};

// Ill-formed UTF-8 reads as U+FFFD (EF BF BD), as a USVString would; the
// replacement happens before tabs and newlines are removed.
TEST(UrlParse, IllFormedUtf8IsReadAsReplacementCharacters) {
  const ParseCase cases[] = {
      {"https://example.com/\xFF", "", "https://example.com/%EF%BF%BD"},
      {"https://example.com/a\xC3", "", "https://example.com/a%EF%BF%BD"},
      // A tab between the bytes of what would be "é" does not join them.
      {"https://example.com/\xC3\t\xA9", "", "https://example.com/%EF%BF%BD%EF%BF%BD"},
      // Overlong form and encoded surrogate: one U+FFFD per ill-formed byte.
      {"https://example.com/\xC0\xAF", "", "https://example.com/%EF%BF%BD%EF%BF%BD"},
      {"https://example.com/\xED\xA0\x80", "", "https://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // A truncated sequence takes one U+FFFD.
      {"https://example.com/?q=\xE2\x82", "", "https://example.com/?q=%EF%BF%BD"},
      {"https://example.com/#\xF0\x9F\x98", "", "https://example.com/#%EF%BF%BD"},
      {"corvelle:\xFE", "", "corvelle:%EF%BF%BD"},
      {"foo://\xFF/", "", "foo://%EF%BF%BD/"},
      {"https://user\xFF@example.com/", "", "https://user%EF%BF%BD@example.com/"},
      // U+FFFD is not allowed in a domain; a percent-encoded bad byte neither.
      {"https://ex\xC3.com/", "", "failure"},
      {"https://ex%C3.com/", "", "failure"},
      {"\xFF", "https://example.com/dir/", "https://example.com/dir/%EF%BF%BD"},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(href_or_failure(c.input, c.base), c.expected) << "<" << c.input << ">";
  }
}

// Each failure names its reason, and callers read it as text: the texts are
// what callers have always seen.
TEST(UrlParse, MalformedInputFailsWithAReason) {
  struct Case {
    std::string_view input;
    std::string_view reason;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {" \t\n", "relative URL without a base"},
      {"not a url", "relative URL without a base"},
      {"https://", "missing host"},
      {"https://@/", "credentials without a host"},
      {"https://user@/", "credentials without a host"},
      {"https://:80/", "port without a host"},
      {"https://example.com:65536/", "port out of range"},
      {"https://example.com:8a/", "invalid port"},
      {"https://[::1]:99999x/", "invalid port"},
      {"https://h:1:2/", "invalid port"},
      {"https://exa mple.com/", "forbidden code point in a domain"},
      {"https://[::1/", "unclosed IPv6 address"},
      {"https://[1::2::3]/", "IPv6 address with more than one \"::\""},
      {"https://[::1.2.3]/", "IPv4 part of an IPv6 address is too short"},
      {"https://[::%31]/", "invalid code point in an IPv6 address"},
      {"https://1.2.3.4.5/", "IPv4 address with more than four parts"},
      {"https://1.2.3.09/", "invalid IPv4 address part"},
      {"https://4294967296/", "IPv4 address out of range"},
      {"https://foo.0x/", "invalid IPv4 address part"},
      {"foo://a b/", "forbidden code point in a host"},
      {"foo://a<b/", "forbidden code point in a host"},
      {std::string_view("https://a\0b/", 12), "forbidden code point in a domain"},
      // Ill-formed UTF-8 in a host, and U+FFFD, which UTS #46 disallows.
      {"https://ex%C3%28ample/", "domain to ASCII failed"},
      {"https://\xC3\x28/", "domain to ASCII failed"},
      {"https://\xEF\xBF\xBD/", "domain to ASCII failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ExactBuffer buffer(c.input);
    auto url = parse(buffer.view());
    ASSERT_TRUE(url.has_error()) << "parsed as " << url->href();
    const UrlFailureReason& reason = url.error().reason;
    EXPECT_EQ(reason, c.reason);
    // As a caller reads it: as a std::string, in a concatenation, in a stream.
    const std::string text = reason;
    EXPECT_EQ(text, c.reason);
    EXPECT_EQ("(" + reason + ")", "(" + std::string(c.reason) + ")");
    std::ostringstream streamed;
    streamed << reason;
    EXPECT_EQ(streamed.str(), c.reason);
  }
}

TEST(UrlParse, HostForms) {
  const ParseCase cases[] = {
      // IPv4 in every number form, and where a domain "ends in a number".
      {"http://0x7f.1/", "", "http://127.0.0.1/"},
      {"http://0300.0250.1.1/", "", "http://192.168.1.1/"},
      {"http://4294967295/", "", "http://255.255.255.255/"},
      {"http://0xffffffff/", "", "http://255.255.255.255/"},
      {"http://1.65535/", "", "http://1.0.255.255/"},
      {"http://1.2.65536/", "", "failure"},
      {"http://1.2.3.4./", "", "http://1.2.3.4/"},
      {"http://0x/", "", "http://0.0.0.0/"},
      {"http://09.example/", "", "http://09.example/"},
      {"http://example.09/", "", "failure"},
      {"http://example.0x10/", "", "failure"},
      {"http://example.1a/", "", "http://example.1a/"},
      {"http://00000000000000000000000000012/", "", "http://0.0.0.10/"},
      {"http://999999999999999999999999/", "", "failure"},
      // Dotted decimal as the serialiser writes it, and just beside that form.
      {"http://255.255.255.255/", "", "http://255.255.255.255/"},
      {"http://0.0.0.0:8080/", "", "http://0.0.0.0:8080/"},
      {"http://10.20.30.40./x", "", "http://10.20.30.40/x"},
      {"http://1.2.3.4../", "", "http://1.2.3.4../"},
      {"http://01.2.3.4/", "", "http://1.2.3.4/"},
      {"http://1.2.3.010/", "", "http://1.2.3.8/"},
      {"http://1.2.3/", "", "http://1.2.0.3/"},
      {"http://256.1.1.1/", "", "failure"},
      {"http://1.2.3.256/", "", "failure"},
      {"http://1.2.3.1000/", "", "failure"},
      {"http://1.2.3.4.5/", "", "failure"},
      {"http://1..2.3/", "", "failure"},
      // IPv6 with compression, the first longest zero run, embedded IPv4.
      {"http://[0:0:1:0:0:0:0:1]/", "", "http://[0:0:1::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "", "http://[1::2:0:0:3:4]/"},
      {"http://[1:2:3:4:5:6:7:0]/", "", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[::]/", "", "http://[::]/"},
      {"http://[::ffff:1.2.3.4]/", "", "http://[::ffff:102:304]/"},
      {"http://[ABCD::EF]:8080/", "", "http://[abcd::ef]:8080/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "", "http://[1:2:3:4:5:6:102:304]/"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", "failure"},
      {"http://[::1.2.3.04]/", "", "failure"},
      {"http://[::1.2.3.256]/", "", "failure"},
      {"http://[:1]/", "", "failure"},
      {"http://[1:]/", "", "failure"},
      {"http://[12345::]/", "", "failure"},
      // Domains: case, percent-decoding, IDNA, forbidden code points.
      {"http://EXAMPLE.com/", "", "http://example.com/"},
      {"http://ex%41mple.com/", "", "http://example.com/"},
      {"http://b\xC3\xBC" "cher.de/", "", "http://xn--bcher-kva.de/"},
      {"http://%E2%98%83.net/", "", "http://xn--n3h.net/"},
      {"http://xn--a.example/", "", "http://xn--a.example/"},
      {"http://a%25b/", "", "failure"},
      {"http://a%7Fb/", "", "failure"},
      {"http://\xE2\x80\x8D.example/", "", "failure"},
      // Opaque hosts of non-special URLs are percent-encoded, not IDNA-mapped.
      {"corvelle://B\xC3\xBC" "cher/x", "", "corvelle://B%C3%BCcher/x"},
      {"corvelle://a%zz/", "", "corvelle://a%zz/"},
      {"corvelle://[::1]:99/", "", "corvelle://[::1]:99/"},
      // file hosts: "localhost" is the empty host.
      {"file://LOCALHOST/x", "", "file:///x"},
      {"file://loc%61lhost/x", "", "file:///x"},
      {"file://server/share", "", "file://server/share"},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(href_or_failure(c.input, c.base), c.expected) << "<" << c.input << ">";
  }
}

TEST(UrlParse, ApplicationUrlsAndRelativeResolution) {
  const ParseCase cases[] = {
      {"corvelle://open/settings?tab=privacy#top", "", "corvelle://open/settings?tab=privacy#top"},
      {"corvelle:open?x=1", "", "corvelle:open?x=1"},
      {"CORVELLE://Open/A/../B", "", "corvelle://Open/B"},
      {"https://app.example.com/a/b/c?x=1 2#f g", "", "https://app.example.com/a/b/c?x=1%202#f%20g"},
      {"https://app.example.com/%7Bx%7D/{y}?{z}", "", "https://app.example.com/%7Bx%7D/%7By%7D?{z}"},
      {"https://app.example.com/?q='x'", "", "https://app.example.com/?q=%27x%27"},
      {"corvelle://x/?q='x'", "", "corvelle://x/?q='x'"},
      {"mailto:someone@example.com?subject=Hi there", "", "mailto:someone@example.com?subject=Hi%20there"},
      {"data:text/html;charset=utf-8,%3Ch1%3E", "", "data:text/html;charset=utf-8,%3Ch1%3E"},
      {"../../../x", "https://a/b/c/d", "https://a/x"},
      {"./%2e/%2E%2e/y", "https://a/b/c/d", "https://a/b/y"},
      {"//other:8443/p", "https://a/b", "https://other:8443/p"},
      {"?only", "https://a/b?old#frag", "https://a/b?only"},
      {"#only", "https://a/b?old#frag", "https://a/b?old#only"},
      {"", "https://a/b?old#frag", "https://a/b?old"},
      {"#f", "mailto:x@example.com", "mailto:x@example.com#f"},
      {"?q", "mailto:x@example.com", "failure"},
      {"x", "corvelle:opaque", "failure"},
      {"C|/x", "file:///D:/y", "file:///C:/x"},
      {"/x", "file:///D:/y", "file:///D:/x"},
      {"..", "file:///C:/", "file:///C:/"},
      {"\\\\server\\share\\..\\f", "file:///", "file://server/f"},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(href_or_failure(c.input, c.base), c.expected) << "<" << c.input << "> against <" << c.base << ">";
  }
}

TEST(UrlParse, GettersAndOrigin) {
  auto url = parse("https://user:pa%20ss@EXAMPLE.com:8443/a/b?q=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->host_text(), "example.com:8443");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "?q=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_EQ(url->serialize(/*exclude_fragment=*/true), "https://user:pa%20ss@example.com:8443/a/b?q=1");

  // An empty query and fragment are present but their getters are empty.
  auto empty = parse("https://a/?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->href(), "https://a/?#");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_TRUE(empty->query.has_value());
  EXPECT_TRUE(empty->fragment.has_value());

  const std::pair<std::string_view, std::string_view> origins[] = {
      {"https://a:443/", "https://a"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ws://a:80/", "ws://a"},
      {"ftp://a/", "ftp://a"},
      {"file:///etc/hosts", "null"},
      {"corvelle://open/x", "null"},
      {"blob:https://a:444/x", "https://a:444"},
      {"blob:corvelle://open/x", "null"},
      {"blob:not a url", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& [input, origin] : origins) {
    auto parsed = parse(input);
    ASSERT_TRUE(parsed.ok()) << input;
    EXPECT_EQ(parsed->origin(), origin) << input;
  }
}

// The basic URL parser with a URL and a state override, used the way the URL
// API setters and URL Pattern canonicalisation use it.
struct OverrideCase {
  std::string_view url;
  State state;
  std::string_view input;
  bool succeeds;
  std::string_view href_after;
};

TEST(UrlParse, StateOverrides) {
  const OverrideCase cases[] = {
      // protocol setter: value + ":".
      {"http://a:443/p", State::scheme_start, "https:", true, "https://a/p"},
      {"http://a/p", State::scheme_start, "wss:", true, "wss://a/p"},
      {"http://a/p", State::scheme_start, "corvelle:", true, "http://a/p"},
      {"corvelle://a/p", State::scheme_start, "http:", true, "corvelle://a/p"},
      {"corvelle://a/p", State::scheme_start, "other+x:", true, "other+x://a/p"},
      {"http://u@a/p", State::scheme_start, "file:", true, "http://u@a/p"},
      {"file:///p", State::scheme_start, "http:", true, "file:///p"},
      {"http://a/p", State::scheme_start, "1http:", false, "http://a/p"},
      {"http://a/p", State::scheme_start, "ht tp:", false, "http://a/p"},
      {"http://a/p", State::scheme_start, "HTTPS:ignored", true, "https://a/p"},
      // host setter: a port may come along; a bad port still sets the host.
      {"http://a/p", State::host, "example.com:8080", true, "http://example.com:8080/p"},
      {"http://a/p", State::host, "example.com:65536", false, "http://example.com/p"},
      {"http://a/p", State::host, "example.com/ignored", true, "http://example.com/p"},
      {"http://a/p", State::host, "", false, "http://a/p"},
      {"http://a/p", State::host, "exa mple", false, "http://a/p"},
      {"corvelle://a/p", State::host, "", true, "corvelle:///p"},
      {"corvelle://u@a/p", State::host, "", false, "corvelle://u@a/p"},
      {"corvelle://a:1/p", State::host, "", false, "corvelle://a:1/p"},
      {"file://a/p", State::host, "localhost", true, "file:///p"},
      {"file://a/p", State::host, "b:1", false, "file://a/p"},
      // hostname setter: a port is a failure.
      {"http://a/p", State::hostname, "example.com:8080", false, "http://a/p"},
      {"http://a:1/p", State::hostname, "b", true, "http://b:1/p"},
      {"http://a/p", State::hostname, "[::1]", true, "http://[::1]/p"},
      {"http://a/p", State::hostname, "[::1]:80", false, "http://a/p"},
      // port setter: digits up to the first other code point.
      {"http://a/p", State::port, "8080", true, "http://a:8080/p"},
      {"http://a:1/p", State::port, "80", true, "http://a/p"},
      {"http://a/p", State::port, "8080abc", true, "http://a:8080/p"},
      {"http://a/p", State::port, "80 ", true, "http://a/p"},
      {"http://a:1/p", State::port, "abc", false, "http://a:1/p"},
      {"http://a:1/p", State::port, "", false, "http://a:1/p"},
      {"http://a:1/p", State::port, "65536", false, "http://a:1/p"},
      {"http://a/p", State::port, "00000000000000000000443", true, "http://a:443/p"},
      // search and hash setters: the setters first empty the component.
      {"http://a/p", State::query, "a b#c'", true, "http://a/p?a%20b%23c%27"},
      {"corvelle://a/p", State::query, "a b#c'", true, "corvelle://a/p?a%20b%23c'"},
      {"http://a/p", State::fragment, "a b`#<", true, "http://a/p#a%20b%60#%3C"},
  };
  for (const OverrideCase& c : cases) {
    auto url = parse(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    if (c.state == State::query) url->query.emplace();
    if (c.state == State::fragment) url->fragment.emplace();
    const ExactBuffer buffer(c.input);
    Result<void, UrlFailure> result = parse_with_override(buffer.view(), url.value(), c.state);
    EXPECT_EQ(result.ok(), c.succeeds) << "<" << c.input << "> on <" << c.url << ">";
    EXPECT_EQ(url->href(), c.href_after) << "<" << c.input << "> on <" << c.url << ">";
  }
}

// Path start, path and opaque path overrides on an empty record, as URL
// Pattern canonicalises pathnames on a dummy URL.
TEST(UrlParse, PathOverridesOnADummyUrl) {
  struct PathCase {
    std::string_view scheme;
    std::string_view input;
    std::string_view pathname;
  };
  const PathCase cases[] = {
      {"", "/a/./b/../c", "/a/c"},
      {"", "/a b/%2e%2E/c?d#e", "/c%3Fd%23e"},
      {"", "/{x}/^`", "/%7Bx%7D/%5E%60"},
      // A null host and no input: one empty segment.
      {"", "", "/"},
      {"http", "a\\b", "/a/b"},
      {"http", "", "/"},
      {"corvelle", "a\\b", "/a\\b"},
  };
  for (const PathCase& c : cases) {
    UrlRecord dummy;
    dummy.scheme = std::string(c.scheme);
    if (c.scheme == "http") dummy.host = "dummy.test";
    Result<void, UrlFailure> result = parse_with_override(c.input, dummy, State::path_start);
    ASSERT_TRUE(result.ok()) << c.input;
    EXPECT_EQ(dummy.pathname(), c.pathname) << "<" << c.input << "> with scheme \"" << c.scheme << "\"";
  }

  UrlRecord opaque;
  opaque.scheme = "data";
  ASSERT_TRUE(parse_with_override("text/plain,a b\x01\xC3\xA9", opaque, State::opaque_path).ok());
  EXPECT_TRUE(opaque.opaque_path);
  EXPECT_EQ(opaque.pathname(), "text/plain,a b%01%C3%A9");

  // States that need a base fail without one instead of reading through null.
  for (const State state : {State::no_scheme, State::relative, State::relative_slash,
                            State::special_relative_or_authority}) {
    UrlRecord record;
    record.scheme = "http";
    EXPECT_TRUE(parse_with_override("x", record, state).has_error());
  }
}

TEST(UrlParse, SetUsernameAndPassword) {
  auto url = parse("https://example.com/");
  ASSERT_TRUE(url.ok());
  set_username(url.value(), "a b:c@d/\xC3\xA9");
  set_password(url.value(), "p[w]\xFF");
  EXPECT_EQ(url->href(), "https://a%20b%3Ac%40d%2F%C3%A9:p%5Bw%5D%EF%BF%BD@example.com/");
  set_username(url.value(), "");
  set_password(url.value(), "");
  EXPECT_EQ(url->href(), "https://example.com/");
}

TEST(UrlParse, DomainToAsciiStrict) {
  EXPECT_EQ(domain_to_ascii("Example.COM", true).value_or("failure"), "example.com");
  EXPECT_EQ(domain_to_ascii("b\xC3\xBC" "cher.de", true).value_or("failure"), "xn--bcher-kva.de");
  for (std::string_view invalid : {"a..b", "-x.com", "x-.com", "ab--c.com", "ex_ample.com", "xn--a.com", ""}) {
    EXPECT_TRUE(domain_to_ascii(invalid, true).has_error()) << invalid;
  }
  // Not strict: hyphens, empty labels and long labels are fine.
  EXPECT_EQ(domain_to_ascii("a..b").value_or("failure"), "a..b");
  EXPECT_EQ(domain_to_ascii("-x.com").value_or("failure"), "-x.com");
  EXPECT_EQ(domain_to_ascii(std::string(100, 'a') + ".\xC3\xA9").value_or("failure"),
            std::string(100, 'a') + ".xn--9ca");
}

TEST(UrlParse, SpecialSchemes) {
  for (std::string_view scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
    EXPECT_TRUE(is_special_scheme(scheme)) << scheme;
  }
  for (std::string_view scheme : {"", "HTTP", "corvelle", "blob", "data", "httpx"}) {
    EXPECT_FALSE(is_special_scheme(scheme)) << scheme;
  }
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("corvelle"), std::nullopt);
}

}  // namespace
}  // namespace corvelle::url

namespace corvelle::url {
namespace {

// Every field of two records, as text, for a comparison that names the field;
// or the failure with its reason.
std::string record_text(const Result<UrlRecord, UrlFailure>& parsed) {
  if (parsed.has_error()) return "failure: " + parsed.error().reason;
  const UrlRecord& url = parsed.value();
  std::string text = "scheme=" + url.scheme + " username=" + url.username + " password=" + url.password +
                     " host=" + (url.host ? "[" + *url.host + "]" : "null") +
                     " port=" + (url.port ? std::to_string(*url.port) : "null") +
                     " opaque=" + (url.opaque_path ? "[" + url.opaque_path_text + "]" : "no") + " path=";
  for (std::string_view segment : url.path) text += "[" + std::string(segment) + "]";
  text += " query=" + (url.query ? "[" + *url.query + "]" : "null");
  text += " fragment=" + (url.fragment ? "[" + *url.fragment + "]" : "null");
  return text;
}

// Simple absolute URLs take a shorter road than the state machine; a leading
// space (trimmed by the state machine) sends the same input down the long
// road. Both give the same record, or both fail for the same reason: for the
// WPT inputs, and for inputs at the edges of what the short road takes.
TEST(UrlParse, TheShortRoadForSimpleUrlsAgreesWithTheStateMachine) {
  std::vector<std::string> inputs = {
      "https://app.example.com/", "HTTPS://App.Example.COM/Dash?Q=1#F", "http://example.com:80/",
      "http://example.com:0080/a", "http://example.com:/a", "http://example.com:65535/", "http://example.com:65536/",
      "https://example.com:443", "wss://example.com:443/", "ws://example.com:80/x", "ftp://example.com:21/f",
      "https://example.com:8x/", "https://example.com:99999/", "https://example.com:99999x/",
      "https://example.com:4294967377/", "https://example.com: /", "https://[::1]:80:81/", "https://a:b@c:d/",
      "https://example.com", "https://example.com?", "https://example.com#", "https://example.com/?#",
      "https://example.com/a//b///", "https://example.com/a/./b", "https://example.com/a/../b",
      "https://example.com/%2e/b", "https://example.com/a/%2E%2e", "https://example.com/a\\b",
      "https://example.com/a b", "https://example.com/\"<>^`{}|", "https://example.com/?'\"<>` {}",
      "https://example.com/#'\"<>` {}#", "https://example.com/%41%zz", "https://xn--nxasmq6b.example/",
      "https://a.xn--b.example/", "https://example.com./", "https://example..com/", "https://.example.com/",
      "https://192.168.0.1/", "https://0x7f.1/", "https://example.1/", "https://example.com.1./",
      "https://ex_ample.com/", "https://ex%41mple.com/", "https://user@example.com/", "https://:80/",
      "https:///example.com/", "https:/example.com/", "https:example.com/", "https://[::1]/",
      "https://exa\tmple.com/", "https://example.com/\n", "https://example.com/caf\xC3\xA9", "https://\xFF/",
      // Tabs and newlines, which both roads remove; between the bytes of an
      // ill-formed sequence they are removed after it reads as U+FFFD.
      "ht\ttps://example.com/", "https:/\n/example.com/", "https://exa\tmple.com:8\n0/a\rb?c\td#e\nf",
      "https://u\t:p\n@example.com/", "https://example.com/\xC3\t\xA9", "https://ex\xC3\n\xA9ample.com/",
      "file://host/a", "javascript://example.com/", "corvelle://open/x", "mailto://x",
      // User information.
      "https://u:p@example.com/", "https://@example.com/", "https://:@example.com/", "https://u@example.com:8080/",
      "https://u:p:q@example.com/", "https://u@@example.com/", "https://u@v@example.com/", "https://u@/",
      "https://u@:80/", "https://a b:c\x01d@example.com/", "https://%41@example.com/", "https://u\\@example.com/",
      "https://u@example.com\\x", "https://u@exa[mple.com/",
      // Addresses and hosts for the host parser.
      "https://10.0.0.1/", "https://10.0.0.1./", "https://1.2.3.4../", "https://01.2.3.4/", "https://1.2.3.256/",
      "https://example.09/", "https://ex%41mple.com/", "https://ex%zzample.com/", "https://xn--bcher-kva.example/",
      "https://b\xC3\xBC" "cher.example/", "https://ex!ample.com/", "https://ex ample.com/", "https://ex<ample.com/",
      "https://[::1]:8080/", "https://[::1]x/", "https://[::1", "https://[::1]:/", "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[::1.2.3.4]/", "https://[v1.x]/", "https://[::1%25eth0]/", "https://a[::1]/", "https://[::1]]/",
      // Dot segments.
      "https://example.com/a/../b", "https://example.com/..", "https://example.com/.", "https://example.com/./",
      "https://example.com/a/..?q", "https://example.com/a/.#f", "https://example.com/../../..",
      "https://example.com/a/%2E./b", "https://example.com/a/.%2e/b", "https://example.com/a/%2e%2E",
      "https://example.com/a/.../b", "https://example.com/a/.b/..c", "https://example.com/a/. /b",
      // What the sets percent-encode, in each component.
      "https://example.com/a b?c d#e f", "https://example.com/\x01\x7F?\x1F#\x7F", "https://example.com/a b ",
      "https://example.com/caf\xC3\xA9?caf\xC3\xA9#caf\xC3\xA9", "https://example.com/\xC3", "https://example.com/?\xFF",
      "https://example.com/a?b\\c#d\\e", "https://example.com/{}^`|?{}'#{}",
  };
  // Paths of about as many segments as the short road keeps room for, and more.
  for (int segments : {63, 64, 65, 80}) {
    std::string path;
    for (int k = 0; k < segments; ++k) path += k % 10 == 9 ? "/.." : "/s" + std::to_string(k);
    inputs.push_back("https://example.com" + path);
    inputs.push_back("https://example.com" + path + "/");
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const ExactBuffer buffer(input);
    EXPECT_EQ(record_text(parse(buffer.view())), record_text(parse(" " + input)));
  }
  // The WPT inputs, against their bases too (a base changes nothing for an
  // input that takes the short road).
  const auto data = nlohmann::json::parse(corvelle::testing::read_wpt_file("urltestdata.json"));
  ASSERT_TRUE(data.is_array());
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"].get<std::string>();
    SCOPED_TRACE(input);
    std::optional<UrlRecord> base;
    if (test["base"].is_string()) {
      auto parsed = parse(test["base"].get<std::string>());
      if (parsed.ok()) base = std::move(parsed).value();
    }
    const ExactBuffer buffer(input);
    EXPECT_EQ(record_text(parse(buffer.view(), base ? &*base : nullptr)),
              record_text(parse(" " + input, base ? &*base : nullptr)));
  }
}

}  // namespace
}  // namespace corvelle::url

namespace corvelle::url {
namespace {

// Tabs and newlines are removed wherever they stand, and a non-ASCII byte is
// noticed wherever it stands: at every offset of an input longer than two
// words of eight bytes (the parser looks at eight bytes at a time first).
TEST(UrlParse, TabsNewlinesAndNonAsciiAreFoundAtEveryOffset) {
  const std::string plain = "https://example.com/abcdefghijklmnopqrstuvwxyz";
  const std::string expected = "https://example.com/abcdefghijklmnopqrstuvwxyz";
  for (std::size_t at = 1; at < plain.size(); ++at) {
    for (const char* inserted : {"\t", "\n", "\r"}) {
      const std::string input = plain.substr(0, at) + inserted + plain.substr(at);
      SCOPED_TRACE(input);
      EXPECT_EQ(href_or_failure(input), expected);
    }
  }
  const std::string path_start = "https://example.com/";
  for (std::size_t at = path_start.size(); at < plain.size(); ++at) {
    const std::string input = plain.substr(0, at) + "\xC3\xA9" + plain.substr(at);
    SCOPED_TRACE(at);
    EXPECT_EQ(href_or_failure(input), plain.substr(0, at) + "%C3%A9" + plain.substr(at));
    // A lone continuation byte reads as U+FFFD.
    const std::string broken = plain.substr(0, at) + "\x80" + plain.substr(at);
    EXPECT_EQ(href_or_failure(broken), plain.substr(0, at) + "%EF%BF%BD" + plain.substr(at));
  }
}

}  // namespace
}  // namespace corvelle::url

namespace corvelle::url {
namespace {

// The path kept as its serialisation answers as the list of segments would,
// through every operation, empty segments and the empty list included.
TEST(UrlPath, AnswersAsTheListOfSegments) {
  UrlPath path;
  std::vector<std::string> model;
  auto expect_same = [&] {
    ASSERT_EQ(path.size(), model.size());
    EXPECT_EQ(path.empty(), model.empty());
    std::string serialized;
    for (const std::string& segment : model) serialized += "/" + segment;
    EXPECT_EQ(path.serialized(), serialized);
    std::vector<std::string> listed;
    for (std::string_view segment : path) listed.emplace_back(segment);
    EXPECT_EQ(listed, model);
    for (std::size_t k = 0; k < model.size(); ++k) EXPECT_EQ(path[k], model[k]) << k;
    if (!model.empty()) {
      EXPECT_EQ(path.back(), model.back());
    }
  };
  expect_same();
  for (const char* segment : {"", "a", "", "bc", "%2e", ""}) {
    path.push_back(segment);
    model.emplace_back(segment);
    expect_same();
  }
  path.append_serialized("/x//y", 3);
  model.insert(model.end(), {"x", "", "y"});
  expect_same();
  path.append_serialized("", 0);
  expect_same();
  while (!model.empty()) {
    path.pop_back();
    model.pop_back();
    expect_same();
  }
  path = {"", "desktop"};
  model = {"", "desktop"};
  expect_same();
  EXPECT_EQ(path, (UrlPath{"", "desktop"}));
  EXPECT_NE(path, (UrlPath{"desktop"}));
  EXPECT_NE(UrlPath{}, (UrlPath{""}));
  path.clear();
  EXPECT_EQ(path, UrlPath{});
}

}  // namespace
}  // namespace corvelle::url
