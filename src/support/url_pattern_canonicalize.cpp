#include "support/url_pattern_canonicalize.h"

#include "support/ascii.h"
#include "support/url.h"
#include "support/url_pattern_unicode.h"

namespace corvelle::url_pattern {
namespace {

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
url::UrlRecord create_a_dummy_url() {
  // 1. Let dummyInput be "https://dummy.invalid/".
  // 2. Return the result of running the basic URL parser on dummyInput.
  static const url::UrlRecord dummy = [] {
    auto parsed = url::parse("https://dummy.invalid/");
    return parsed.ok() ? std::move(parsed).value() : url::UrlRecord{};
  }();
  return dummy;
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
PatternResult<std::string> canonicalize_protocol(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Parse value followed by "://dummy.invalid/" (no state override: that
  // would apply the protocol setter's restrictions).
  std::string input(value);
  input += "://dummy.invalid/";
  auto parse_result = url::parse(input);
  // 3. If parseResult is failure, then throw a TypeError.
  if (parse_result.has_error()) return pattern_error("invalid protocol " + quoted(value));
  // 4. Return parseResult's scheme.
  return parse_result->scheme;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
PatternResult<std::string> canonicalize_username(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2-4. Set the username of a dummy URL; return its username.
  url::UrlRecord dummy_url = create_a_dummy_url();
  url::set_username(dummy_url, value);
  return dummy_url.username;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
PatternResult<std::string> canonicalize_password(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2-4. Set the password of a dummy URL; return its password.
  url::UrlRecord dummy_url = create_a_dummy_url();
  url::set_password(dummy_url, value);
  return dummy_url.password;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
PatternResult<std::string> canonicalize_hostname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  url::UrlRecord dummy_url = create_a_dummy_url();
  // 3. Run the basic URL parser on value with dummyURL and the hostname state
  // as state override.
  auto parse_result = url::parse_with_override(value, dummy_url, url::State::hostname);
  // 4. If parseResult is failure, then throw a TypeError.
  if (parse_result.has_error()) return pattern_error("invalid hostname " + quoted(value));
  // 5. Return dummyURL's host, serialized, or the empty string if it is null.
  return dummy_url.host.value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
PatternResult<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  // 1. Let result be the empty string.
  std::string result;
  result.reserve(value.size());
  // 2. For each code point in value: only ASCII hex digits, "[", "]" and ":"
  // are allowed; each is appended ASCII-lowercased.
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_ascii_hex_digit(u) && c != '[' && c != ']' && c != ':')
      return pattern_error("invalid IPv6 hostname " + quoted(value));
    result.push_back(ascii::to_lower(c));
  }
  // 3. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
PatternResult<std::string> canonicalize_port(std::string_view port_value,
                                            std::optional<std::string_view> protocol_value) {
  // 1. If portValue is the empty string, return portValue.
  if (port_value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  url::UrlRecord dummy_url = create_a_dummy_url();
  // 3-4. Its scheme is protocolValue when given (so that the parser drops
  // the default port), otherwise the empty string.
  dummy_url.scheme = protocol_value ? std::string(*protocol_value) : std::string();
  // 5. Run the basic URL parser on portValue with the port state as state override.
  auto parse_result = url::parse_with_override(port_value, dummy_url, url::State::port);
  // 6. If parseResult is failure, then throw a TypeError.
  if (parse_result.has_error()) return pattern_error("invalid port " + quoted(port_value));
  // 7. Return dummyURL's port, serialized, or the empty string if it is null.
  return dummy_url.port ? std::to_string(*dummy_url.port) : std::string();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
PatternResult<std::string> canonicalize_pathname(std::string_view value) {
  // 1. If value is the empty string, then return value.
  if (value.empty()) return std::string();
  // 2. Let leading slash be true if the first code point in value is "/".
  const bool leading_slash = value.front() == '/';
  // 3. Let modified value be "/-" if leading slash is false and otherwise the
  // empty string: the parser would add a leading slash, and the "-" keeps a
  // leading dot from being read as a "/." segment.
  std::string modified_value = leading_slash ? "" : "/-";
  // 4. Append value to the end of modified value.
  modified_value += value;
  // 5-6. A dummy URL with an empty path.
  url::UrlRecord dummy_url = create_a_dummy_url();
  dummy_url.path.clear();
  // 7. Run the basic URL parser on modified value with the path start state
  // as state override.
  (void)url::parse_with_override(modified_value, dummy_url, url::State::path_start);
  // 8. Let result be the result of URL path serializing dummyURL.
  std::string result = dummy_url.serialize_path();
  // 9. Without a leading slash, drop the two inserted code points.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  // 10. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
PatternResult<std::string> canonicalize_opaque_pathname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2-3. A dummy URL whose path is the empty (opaque) string.
  url::UrlRecord dummy_url = create_a_dummy_url();
  dummy_url.opaque_path = true;
  dummy_url.opaque_path_text.clear();
  dummy_url.path.clear();
  // 4. Run the basic URL parser on value with the opaque path state as state override.
  auto parse_result = url::parse_with_override(value, dummy_url, url::State::opaque_path);
  // 5. If parseResult is failure, then throw a TypeError.
  if (parse_result.has_error()) return pattern_error("invalid opaque pathname " + quoted(value));
  // 6. Return the result of URL path serializing dummyURL.
  return dummy_url.serialize_path();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
PatternResult<std::string> canonicalize_search(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2-3. A dummy URL whose query is the empty string.
  url::UrlRecord dummy_url = create_a_dummy_url();
  dummy_url.query = std::string();
  // 4. Run the basic URL parser on value with the query state as state override.
  (void)url::parse_with_override(value, dummy_url, url::State::query);
  // 5. Return dummyURL's query.
  return dummy_url.query.value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
PatternResult<std::string> canonicalize_hash(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2-3. A dummy URL whose fragment is the empty string.
  url::UrlRecord dummy_url = create_a_dummy_url();
  dummy_url.fragment = std::string();
  // 4. Run the basic URL parser on value with the fragment state as state override.
  (void)url::parse_with_override(value, dummy_url, url::State::fragment);
  // 5. Return dummyURL's fragment.
  return dummy_url.fragment.value_or(std::string());
}

}  // namespace corvelle::url_pattern
