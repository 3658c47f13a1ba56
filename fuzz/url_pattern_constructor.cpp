// libFuzzer target: a URL Pattern constructor string and, after the first
// newline of the same input, a URL to match. The pattern is built from the
// string alone, with a base URL, and with the permission table's defaults;
// every getter is read, the pattern strings are compiled again, and the URL
// (also as a relative URL and as an init dictionary) is tested and executed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url_pattern.h"

using namespace corvelle::url_pattern;

namespace {

// Exponential backtracking is what an ECMAScript engine would do too; inputs
// are kept short enough that user regexps cannot stall the run.
constexpr std::size_t MAX_URL_WITH_REGEXPS = 24;

void check(bool condition) {
  if (!condition) std::abort();
}

// The pattern's own strings as an init dictionary. Init processing drops one
// trailing ":" of the protocol and one leading "?" or "#" of the search and
// hash, so each gets one to drop.
UrlPatternInit components_of(const UrlPattern& pattern) {
  UrlPatternInit init;
  init.protocol = pattern.protocol() + ":";
  init.username = pattern.username();
  init.password = pattern.password();
  init.hostname = pattern.hostname();
  init.port = pattern.port();
  init.pathname = pattern.pathname();
  init.search = "?" + pattern.search();
  init.hash = "#" + pattern.hash();
  return init;
}

void match(const UrlPattern& pattern, const std::string& url) {
  if (pattern.has_regexp_groups() && url.size() > MAX_URL_WITH_REGEXPS) return;
  auto tested = pattern.test(UrlPatternInput(url));
  auto executed = pattern.exec(UrlPatternInput(url));
  check(tested.ok() == executed.ok());
  if (tested.ok()) check(*tested == executed->has_value());
  if (executed.ok() && executed->has_value()) {
    const UrlPatternResult& result = **executed;
    for (const UrlPatternComponentResult* component :
         {&result.protocol, &result.username, &result.password, &result.hostname, &result.port, &result.pathname,
          &result.search, &result.hash}) {
      for (const auto& [name, value] : component->groups) check(!name.empty());
    }
  }
  auto relative = pattern.exec(UrlPatternInput(url), std::string_view("https://base.test/dir/page?q#h"));
  (void)relative;
  UrlPatternInit init;
  init.pathname = url;
  init.hostname = url;
  init.search = url;
  auto as_init = pattern.exec(UrlPatternInput(init));
  (void)as_init;
}

void exercise(const UrlPattern& pattern, const std::string& url) {
  // The pattern strings are well formed: they compile again, to themselves.
  auto again = UrlPattern::create(UrlPatternInput(components_of(pattern)));
  check(again.ok());
  check(again->protocol() == pattern.protocol());
  check(again->username() == pattern.username());
  check(again->password() == pattern.password());
  check(again->hostname() == pattern.hostname());
  check(again->port() == pattern.port());
  check(again->pathname() == pattern.pathname());
  check(again->search() == pattern.search());
  check(again->hash() == pattern.hash());
  check(again->has_regexp_groups() == pattern.has_regexp_groups());
  match(pattern, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string constructor_string(input.substr(0, newline));
  const std::string url(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  if (auto pattern = UrlPattern::create(UrlPatternInput(constructor_string)); pattern.ok()) exercise(*pattern, url);
  if (auto pattern = UrlPattern::create(UrlPatternInput(constructor_string), std::string_view("https://base.test/a/b"));
      pattern.ok())
    exercise(*pattern, url);
  UrlPatternOptions ignore_case;
  ignore_case.ignore_case = IgnoreCase::yes;
  if (auto pattern = UrlPattern::create(UrlPatternInput(constructor_string), ignore_case); pattern.ok())
    match(*pattern, url);
  if (auto pattern = parse_url_pattern(constructor_string); pattern.ok()) match(*pattern, url);
  return 0;
}
