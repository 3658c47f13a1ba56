#include "support/url_pattern.h"

#include "support/url_pattern_canonicalize.h"
#include "support/url_pattern_constructor_string.h"

namespace corvelle::url_pattern {
namespace {

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
  // 1. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 2-3. "[" first.
  if (input[0] == '[') return true;
  // 4. "{[" first.
  if (input[0] == '{' && input[1] == '[') return true;
  // 5. "\[" first.
  if (input[0] == '\\' && input[1] == '[') return true;
  // 6.
  return false;
}

// Whether `port` is the decimal default port of the special scheme `protocol`.
bool is_default_port_of(std::string_view protocol, std::string_view port) {
  if (!url::is_special_scheme(protocol)) return false;
  const auto default_port = url::default_port(protocol);
  return default_port && port == std::to_string(*default_port);
}

PatternResult<Component> compile(std::string_view name, std::string_view input,
                                 const EncodingCallback& encoding_callback, const Options& options) {
  auto component = compile_a_component(input, encoding_callback, options);
  if (component.has_error())
    return pattern_error("invalid " + std::string(name) + " pattern \"" + std::string(input) +
                         "\": " + component.error().message);
  return component;
}

UrlPatternInit empty_strings() {
  UrlPatternInit values;
  values.protocol = values.username = values.password = values.hostname = values.port = values.pathname =
      values.search = values.hash = std::string();
  return values;
}

// The init dictionary of parse_url_pattern.
PatternResult<UrlPatternInit> permission_pattern_init(std::string_view constructor_string) {
  auto parsed = parse_a_constructor_string(constructor_string);
  if (parsed.has_error()) return make_error(std::move(parsed).error());
  UrlPatternInit init = std::move(parsed).value();
  // As for any constructor string without a base URL, a protocol is needed.
  if (!init.protocol)
    return pattern_error("the pattern \"" + std::string(constructor_string) + "\" has no protocol");
  // The three wildcard defaults.
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  return init;
}

}  // namespace

UrlPattern::UrlPattern(Component protocol, Component username, Component password, Component hostname,
                       Component port, Component pathname, Component search, Component hash)
    : protocol_(std::move(protocol)),
      username_(std::move(username)),
      password_(std::move(password)),
      hostname_(std::move(hostname)),
      port_(std::move(port)),
      pathname_(std::move(pathname)),
      search_(std::move(search)),
      hash_(std::move(hash)) {}

PatternResult<UrlPattern> UrlPattern::create(const UrlPatternInput& input, const UrlPatternOptions& options) {
  return create(input, std::nullopt, options);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create
PatternResult<UrlPattern> UrlPattern::create(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                                             const UrlPatternOptions& options) {
  // 1. Let init be null.
  UrlPatternInit init;
  if (const auto* constructor_string = std::get_if<std::string>(&input)) {
    // 2. A constructor string:
    // 2.1. Set init to the result of parsing the constructor string.
    auto parsed = parse_a_constructor_string(*constructor_string);
    if (parsed.has_error()) return make_error(std::move(parsed).error());
    init = std::move(parsed).value();
    // 2.2. Without a base URL it needs a protocol.
    if (!base_url && !init.protocol)
      return pattern_error("the pattern \"" + *constructor_string +
                           "\" has no protocol and there is no base URL to take one from");
    // 2.3. If baseURL is not null, set init["baseURL"] to baseURL.
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    // 3. An init dictionary:
    // 3.1. Assert: input is a URLPatternInit.
    // 3.2. If baseURL is not null, then throw a TypeError.
    if (base_url) return pattern_error("a base URL cannot be given with a URLPatternInit; use its baseURL member");
    // 3.3. Set init to input.
    init = std::get<UrlPatternInit>(input);
  }
  // 4. Process init as a "pattern" with null defaults.
  auto processed = process_a_url_pattern_init(init, InitType::pattern, UrlPatternInit{});
  if (processed.has_error()) return make_error(std::move(processed).error());
  UrlPatternInit& processed_init = *processed;
  // 5. A component that does not exist is "*".
  for (std::optional<std::string>* component :
       {&processed_init.protocol, &processed_init.username, &processed_init.password, &processed_init.hostname,
        &processed_init.port, &processed_init.pathname, &processed_init.search, &processed_init.hash}) {
    if (!*component) *component = "*";
  }
  // 6. A special scheme's default port is the empty port.
  if (is_default_port_of(*processed_init.protocol, *processed_init.port)) processed_init.port = std::string();
  // 7-8. Compile the protocol, username and password components.
  auto protocol = compile("protocol", *processed_init.protocol, canonicalize_protocol, default_options());
  if (protocol.has_error()) return make_error(std::move(protocol).error());
  auto username = compile("username", *processed_init.username, canonicalize_username, default_options());
  if (username.has_error()) return make_error(std::move(username).error());
  auto password = compile("password", *processed_init.password, canonicalize_password, default_options());
  if (password.has_error()) return make_error(std::move(password).error());
  // 9-10. The hostname component, IPv6 or not.
  const EncodingCallback hostname_callback = hostname_pattern_is_an_ipv6_address(*processed_init.hostname)
                                                 ? EncodingCallback(canonicalize_ipv6_hostname)
                                                 : EncodingCallback(canonicalize_hostname);
  auto hostname = compile("hostname", *processed_init.hostname, hostname_callback, hostname_options());
  if (hostname.has_error()) return make_error(std::move(hostname).error());
  // 11. The port component.
  const EncodingCallback port_callback = [](std::string_view value) { return canonicalize_port(value); };
  auto port = compile("port", *processed_init.port, port_callback, default_options());
  if (port.has_error()) return make_error(std::move(port).error());
  // 12. Let compileOptions be the default options with ignore case from options.
  Options compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  // 13-14. The pathname component: with the pathname options when the
  // protocol matches a special scheme, otherwise as an opaque pathname.
  PatternResult<Component> pathname = pattern_error("");
  if (protocol_component_matches_a_special_scheme(*protocol)) {
    Options path_compile_options = pathname_options();
    path_compile_options.ignore_case = options.ignore_case;
    pathname = compile("pathname", *processed_init.pathname, canonicalize_pathname, path_compile_options);
  } else {
    pathname = compile("pathname", *processed_init.pathname, canonicalize_opaque_pathname, compile_options);
  }
  if (pathname.has_error()) return make_error(std::move(pathname).error());
  // 15-16. The search and hash components.
  auto search = compile("search", *processed_init.search, canonicalize_search, compile_options);
  if (search.has_error()) return make_error(std::move(search).error());
  auto hash = compile("hash", *processed_init.hash, canonicalize_hash, compile_options);
  if (hash.has_error()) return make_error(std::move(hash).error());
  // 17. Return urlPattern.
  return UrlPattern(std::move(protocol).value(), std::move(username).value(), std::move(password).value(),
                    std::move(hostname).value(), std::move(port).value(), std::move(pathname).value(),
                    std::move(search).value(), std::move(hash).value());
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
PatternResult<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input,
                                                                std::optional<std::string_view> base_url_string) const {
  // 1-8. Every component string starts empty.
  UrlPatternInit values = empty_strings();
  // 9-11. Let inputs be « input ».
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // 12. An init dictionary:
    // 12.1. If baseURLString was given, throw a TypeError.
    if (base_url_string)
      return pattern_error("a base URL cannot be given with a URLPatternInit; use its baseURL member");
    // 12.2. Process it as a "url"; a failure is no match.
    auto apply_result = process_a_url_pattern_init(*init, InitType::url, values);
    if (apply_result.has_error()) return std::optional<UrlPatternResult>();
    // 12.3-12.10.
    values = std::move(apply_result).value();
    return match_components(std::move(inputs), values);
  }
  // 13. A URL string:
  const std::string& url_string = std::get<std::string>(input);
  // 13.2.1-13.2.2. Parse the base URL when given; failure is no match.
  std::optional<url::UrlRecord> base_url;
  if (base_url_string) {
    auto parsed_base = url::parse(*base_url_string);
    if (parsed_base.has_error()) return std::optional<UrlPatternResult>();
    base_url = std::move(parsed_base).value();
    // 13.2.2.3. Append baseURLString to inputs.
    inputs.emplace_back(std::string(*base_url_string));
  }
  // 13.2.3-13.2.4. Parse the input against it; failure is no match.
  auto parsed = url::parse(url_string, base_url ? &*base_url : nullptr);
  if (parsed.has_error()) return std::optional<UrlPatternResult>();
  auto result = exec(*parsed);
  if (result.has_error() || !result->has_value()) return result;
  (*result)->inputs = std::move(inputs);
  return result;
}

PatternResult<std::optional<UrlPatternResult>> UrlPattern::exec(const url::UrlRecord& url) const {
  // 10. For a URL, inputs holds its serialization.
  std::vector<UrlPatternInput> inputs{UrlPatternInput(url.serialize())};
  // 13.3-13.11. The components of the URL.
  UrlPatternInit values;
  values.protocol = url.scheme;
  values.username = url.username;
  values.password = url.password;
  values.hostname = url.host.value_or(std::string());
  values.port = url.port ? std::to_string(*url.port) : std::string();
  values.pathname = url.serialize_path();
  values.search = url.query.value_or(std::string());
  values.hash = url.fragment.value_or(std::string());
  return match_components(std::move(inputs), values);
}

PatternResult<std::optional<UrlPatternResult>> UrlPattern::match_components(std::vector<UrlPatternInput> inputs,
                                                                            const UrlPatternInit& values) const {
  struct Step {
    const Component& component;
    const std::string& input;
    UrlPatternComponentResult UrlPatternResult::*field;
  };
  const Step steps[] = {
      {protocol_, *values.protocol, &UrlPatternResult::protocol},
      {username_, *values.username, &UrlPatternResult::username},
      {password_, *values.password, &UrlPatternResult::password},
      {hostname_, *values.hostname, &UrlPatternResult::hostname},
      {port_, *values.port, &UrlPatternResult::port},
      {pathname_, *values.pathname, &UrlPatternResult::pathname},
      {search_, *values.search, &UrlPatternResult::search},
      {hash_, *values.hash, &UrlPatternResult::hash},
  };
  // 14-21. RegExpBuiltinExec of each component's regular expression.
  RegExpCaptures exec_results[8];
  for (std::size_t i = 0; i < 8; ++i) {
    auto exec_result = steps[i].component.regular_expression.exec(steps[i].input);
    if (exec_result.has_error()) return make_error(std::move(exec_result).error());
    // 22. If any of them is null then return null.
    if (!exec_result->has_value()) return std::optional<UrlPatternResult>();
    exec_results[i] = std::move(**exec_result);
  }
  // 23-24. Let result hold inputs,
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  // 25-32. and a component match result for each component.
  for (std::size_t i = 0; i < 8; ++i)
    result.*(steps[i].field) = create_a_component_match_result(steps[i].component, steps[i].input, exec_results[i]);
  // 33.
  return std::optional<UrlPatternResult>(std::move(result));
}

PatternResult<bool> UrlPattern::test(const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  // https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
  auto result = exec(input, base_url);
  if (result.has_error()) return make_error(std::move(result).error());
  return result->has_value();
}

PatternResult<bool> UrlPattern::test(const url::UrlRecord& url) const {
  auto result = exec(url);
  if (result.has_error()) return make_error(std::move(result).error());
  return result->has_value();
}

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
  return protocol_.has_regexp_groups || username_.has_regexp_groups || password_.has_regexp_groups ||
         hostname_.has_regexp_groups || port_.has_regexp_groups || pathname_.has_regexp_groups ||
         search_.has_regexp_groups || hash_.has_regexp_groups;
}

PatternResult<UrlPattern> parse_url_pattern(std::string_view constructor_string) {
  auto init = permission_pattern_init(constructor_string);
  if (init.has_error()) return make_error(std::move(init).error());
  return UrlPattern::create(UrlPatternInput(std::move(init).value()));
}

}  // namespace corvelle::url_pattern
