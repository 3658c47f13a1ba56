#include "support/url_pattern_init.h"

#include "support/url.h"
#include "support/url_pattern_canonicalize.h"
#include "support/url_pattern_generate.h"

namespace corvelle::url_pattern {
namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_a_base_url_string(std::string_view input, InitType type) {
  // 1. Assert: input is not null.
  // 2. If type is not "pattern" return input.
  if (type != InitType::pattern) return std::string(input);
  // 3. Return the result of escaping a pattern string given input.
  return escape_pattern_string(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_an_absolute_pathname(std::string_view input, InitType type) {
  // 1. If input is the empty string, then return false.
  if (input.empty()) return false;
  // 2. If input[0] is "/", then return true.
  if (input[0] == '/') return true;
  // 3. If type is "url", then return false.
  if (type == InitType::url) return false;
  // 4. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 5. "\/" is absolute.
  if (input[0] == '\\' && input[1] == '/') return true;
  // 6. "{/" is absolute.
  if (input[0] == '{' && input[1] == '/') return true;
  // 7. Return false.
  return false;
}

// https://urlpattern.spec.whatwg.org/#process-protocol-for-init
PatternResult<std::string> process_protocol_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be value with a single trailing ":" removed, if any.
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.back() == ':') stripped_value.remove_suffix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::pattern) return std::string(stripped_value);
  // 3. Return the result of canonicalizing a protocol given strippedValue.
  return canonicalize_protocol(stripped_value);
}

// https://urlpattern.spec.whatwg.org/#process-username-for-init
PatternResult<std::string> process_username_for_init(std::string_view value, InitType type) {
  if (type == InitType::pattern) return std::string(value);
  return canonicalize_username(value);
}

// https://urlpattern.spec.whatwg.org/#process-password-for-init
PatternResult<std::string> process_password_for_init(std::string_view value, InitType type) {
  if (type == InitType::pattern) return std::string(value);
  return canonicalize_password(value);
}

// https://urlpattern.spec.whatwg.org/#process-hostname-for-init
PatternResult<std::string> process_hostname_for_init(std::string_view value, InitType type) {
  if (type == InitType::pattern) return std::string(value);
  return canonicalize_hostname(value);
}

// https://urlpattern.spec.whatwg.org/#process-port-for-init
PatternResult<std::string> process_port_for_init(std::string_view port_value, std::string_view protocol_value,
                                                 InitType type) {
  if (type == InitType::pattern) return std::string(port_value);
  return canonicalize_port(port_value, protocol_value);
}

// https://urlpattern.spec.whatwg.org/#process-pathname-for-init
PatternResult<std::string> process_pathname_for_init(std::string_view pathname_value,
                                                     std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return pathnameValue.
  if (type == InitType::pattern) return std::string(pathname_value);
  // 2. A special scheme, or none given: canonicalize a pathname.
  if (url::is_special_scheme(protocol_value) || protocol_value.empty()) return canonicalize_pathname(pathname_value);
  // 3. Otherwise canonicalize an opaque pathname.
  return canonicalize_opaque_pathname(pathname_value);
}

// https://urlpattern.spec.whatwg.org/#process-search-for-init
PatternResult<std::string> process_search_for_init(std::string_view value, InitType type) {
  // 1. Strip a single leading "?".
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '?') stripped_value.remove_prefix(1);
  // 2-3.
  if (type == InitType::pattern) return std::string(stripped_value);
  return canonicalize_search(stripped_value);
}

// https://urlpattern.spec.whatwg.org/#process-hash-for-init
PatternResult<std::string> process_hash_for_init(std::string_view value, InitType type) {
  // 1. Strip a single leading "#".
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '#') stripped_value.remove_prefix(1);
  // 2-3.
  if (type == InitType::pattern) return std::string(stripped_value);
  return canonicalize_hash(stripped_value);
}

// Sets `target` from a processing step, or passes its failure on.
template <class F>
PatternResult<void> assign(std::optional<std::string>& target, F&& step) {
  auto value = step();
  if (value.has_error()) return make_error(std::move(value).error());
  target = std::move(value).value();
  return Ok{};
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
PatternResult<UrlPatternInit> process_a_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                        const UrlPatternInit& defaults) {
  // 1-9. Let result be a new URLPatternInit holding the given defaults.
  UrlPatternInit result;
  result.protocol = defaults.protocol;
  result.username = defaults.username;
  result.password = defaults.password;
  result.hostname = defaults.hostname;
  result.port = defaults.port;
  result.pathname = defaults.pathname;
  result.search = defaults.search;
  result.hash = defaults.hash;
  // 10. Let baseURL be null.
  std::optional<url::UrlRecord> base_url;
  // 11. If init["baseURL"] exists: components more specific than any the
  // init has come from the base URL (username and password only for "url").
  if (init.base_url) {
    // 11.1-11.2. Parse it; failure is a TypeError.
    auto parsed = url::parse(*init.base_url);
    if (parsed.has_error()) return pattern_error("invalid base URL \"" + *init.base_url + "\"");
    base_url = std::move(parsed).value();
    const url::UrlRecord& base = *base_url;
    // 11.3. The protocol.
    if (!init.protocol) result.protocol = process_a_base_url_string(base.scheme, type);
    // 11.4. The username.
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username)
      result.username = process_a_base_url_string(base.username, type);
    // 11.5. The password.
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password)
      result.password = process_a_base_url_string(base.password, type);
    // 11.6. The hostname.
    if (!init.protocol && !init.hostname)
      result.hostname = process_a_base_url_string(base.host.value_or(std::string()), type);
    // 11.7. The port.
    if (!init.protocol && !init.hostname && !init.port)
      result.port = base.port ? std::to_string(*base.port) : std::string();
    // 11.8. The pathname.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_a_base_url_string(base.serialize_path(), type);
    // 11.9. The search.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = process_a_base_url_string(base.query.value_or(std::string()), type);
    // 11.10. The hash.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
      result.hash = process_a_base_url_string(base.fragment.value_or(std::string()), type);
  }
  // 12. The protocol.
  if (init.protocol) {
    if (auto done = assign(result.protocol, [&] { return process_protocol_for_init(*init.protocol, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 13. The username.
  if (init.username) {
    if (auto done = assign(result.username, [&] { return process_username_for_init(*init.username, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 14. The password.
  if (init.password) {
    if (auto done = assign(result.password, [&] { return process_password_for_init(*init.password, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 15. The hostname.
  if (init.hostname) {
    if (auto done = assign(result.hostname, [&] { return process_hostname_for_init(*init.hostname, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 16. Let resultProtocolString be result["protocol"] if it exists, else "".
  const std::string result_protocol_string = result.protocol.value_or(std::string());
  // 17. The port.
  if (init.port) {
    if (auto done = assign(result.port,
                           [&] { return process_port_for_init(*init.port, result_protocol_string, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 18. The pathname.
  if (init.pathname) {
    // 18.1. Set result["pathname"] to init["pathname"].
    result.pathname = *init.pathname;
    // 18.2. A relative pathname is resolved against the base URL's path.
    if (base_url && !base_url->opaque_path && !is_an_absolute_pathname(*result.pathname, type)) {
      // 18.2.1. Let baseURLPath be the processed serialized path of baseURL.
      const std::string base_url_path = process_a_base_url_string(base_url->serialize_path(), type);
      // 18.2.2-18.2.3. Everything up to and including its last "/", then the pathname.
      const std::size_t slash_index = base_url_path.rfind('/');
      if (slash_index != std::string::npos) {
        std::string new_pathname = base_url_path.substr(0, slash_index + 1);
        new_pathname += *result.pathname;
        result.pathname = std::move(new_pathname);
      }
    }
    // 18.3. Process pathname for init.
    const std::string pathname = *result.pathname;
    if (auto done =
            assign(result.pathname, [&] { return process_pathname_for_init(pathname, result_protocol_string, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 19. The search.
  if (init.search) {
    if (auto done = assign(result.search, [&] { return process_search_for_init(*init.search, type); });
        done.has_error())
      return make_error(std::move(done).error());
  }
  // 20. The hash.
  if (init.hash) {
    if (auto done = assign(result.hash, [&] { return process_hash_for_init(*init.hash, type); }); done.has_error())
      return make_error(std::move(done).error());
  }
  // 21. Return result.
  return result;
}

}  // namespace corvelle::url_pattern
