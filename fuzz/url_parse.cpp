// libFuzzer target for the URL parser: parses the input alone and against a
// base, calls every getter and the origin, and checks that the serialisation
// parses back to itself (a property the URL Standard guarantees), and that the
// short road for simple absolute URLs agrees with the state machine. The input
// is split at the first NUL byte into a base and a relative part for the
// second parse; each setter-like state override is also run on a copy.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url.h"

namespace {

using corvelle::url::State;
using corvelle::url::UrlRecord;

void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

std::size_t touch_getters(const UrlRecord& url) {
  std::size_t total = 0;
  total += url.href().size() + url.origin().size() + url.protocol().size() + url.username.size() +
           url.password.size() + url.host_text().size() + url.hostname().size() + url.port_text().size() +
           url.pathname().size() + url.search().size() + url.hash().size() + url.serialize(true).size();
  return total;
}

bool same_record(const UrlRecord& a, const UrlRecord& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.opaque_path == b.opaque_path && a.opaque_path_text == b.opaque_path_text &&
         a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void check_round_trip(const UrlRecord& url) {
  const std::string href = url.href();
  auto again = corvelle::url::parse(href);
  if (again.has_error()) fail("href does not parse", href, again.error().reason);
  if (again->href() != href) fail("href does not parse back to itself", href, again->href());
  touch_getters(again.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = corvelle::url::parse(input);
  if (url.ok()) {
    touch_getters(url.value());
    check_round_trip(url.value());
  }
  // A leading space, which the parser trims, keeps the input off the short
  // road for simple absolute URLs: both roads give the same record.
  auto long_road = corvelle::url::parse(" " + std::string(input));
  if (url.ok() != long_road.ok()) fail("the two roads disagree on failure", std::string(input), "");
  if (url.has_error() && url.error().reason != long_road.error().reason) {
    fail("the two roads fail for different reasons", url.error().reason, long_road.error().reason);
  }
  if (url.ok() && !same_record(url.value(), long_road.value())) {
    fail("the two roads give different records", url->href(), long_road->href());
  }

  // "base NUL relative": the relative part against the base.
  const std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    auto base = corvelle::url::parse(input.substr(0, nul));
    if (base.ok()) {
      auto resolved = corvelle::url::parse(input.substr(nul + 1), &base.value());
      if (resolved.ok()) {
        touch_getters(resolved.value());
        check_round_trip(resolved.value());
      }
    }
  }

  // The state overrides, as the setters and URL Pattern use them, on a copy of
  // a parsed URL (or of a fixed one) with the input as the new value.
  if (size > 0) {
    static const auto fixed = corvelle::url::parse("https://user:pass@example.com:8080/a/b?q#f");
    const UrlRecord& target = url.ok() && !url->opaque_path ? url.value() : fixed.value();
    const State states[] = {State::scheme_start, State::host,  State::hostname, State::port,
                            State::path_start,   State::query, State::fragment, State::opaque_path};
    const State state = states[data[0] % (sizeof states / sizeof states[0])];
    UrlRecord copy = target;
    if (state == State::path_start) copy.path.clear();
    if (state == State::query) copy.query.emplace();
    if (state == State::fragment) copy.fragment.emplace();
    if (state == State::opaque_path) copy = UrlRecord{};
    (void)corvelle::url::parse_with_override(input.substr(1), copy, state);
    touch_getters(copy);
  }
  return 0;
}
