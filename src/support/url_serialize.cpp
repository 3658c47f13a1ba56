// URL serialisation, origin, and the URL API's getters.
// https://url.spec.whatwg.org/#url-serializing

#include <string>
#include <string_view>

#include "support/url.h"

namespace corvelle::url {

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// https://url.spec.whatwg.org/#is-special
bool UrlRecord::is_special() const { return is_special_scheme(scheme); }

// https://url.spec.whatwg.org/#include-credentials
bool UrlRecord::includes_credentials() const { return !username.empty() || !password.empty(); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string UrlRecord::serialize(bool exclude_fragment) const {
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output;
  output.reserve(scheme.size() + (host ? host->size() : 0) + opaque_path_text.size() + path.serialized().size() + 16 +
                 (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
  output += scheme;
  output.push_back(':');
  // 2. If url's host is non-null:
  if (host) {
    // 2.1. Append "//" to output.
    output += "//";
    // 2.2. If url includes credentials, then: append url's username; if url's
    //      password is not the empty string, append ":" and the password;
    //      append "@".
    if (includes_credentials()) {
      output += username;
      if (!password.empty()) {
        output.push_back(':');
        output += password;
      }
      output.push_back('@');
    }
    // 2.3. Append url's host, serialized, to output.
    output += *host;
    // 2.4. If url's port is non-null, append ":" followed by url's port, serialized.
    if (port) {
      output.push_back(':');
      output += std::to_string(*port);
    }
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's
  //    size is greater than 1, and url's path[0] is the empty string, then
  //    append U+002F (/) followed by U+002E (.) to output.
  if (!host && !opaque_path && path.size() > 1 && path[0].empty()) output += "/.";
  // 4. Append the result of URL path serializing url to output.
  output += opaque_path ? opaque_path_text : path.serialized();
  // 5. If url's query is non-null, append U+003F (?), followed by url's query.
  if (query) {
    output.push_back('?');
    output += *query;
  }
  // 6. If exclude fragment is false and url's fragment is non-null, then
  //    append U+0023 (#), followed by url's fragment.
  if (!exclude_fragment && fragment) {
    output.push_back('#');
    output += *fragment;
  }
  // 7. Return output.
  return output;
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string UrlRecord::serialize_path() const {
  // 1. If url has an opaque path, then return url's path.
  if (opaque_path) return opaque_path_text;
  // 2. Let output be the empty string.
  // 3. For each segment of url's path: append U+002F (/) followed by segment.
  //    (Which is how the path is kept.)
  // 4. Return output.
  return path.serialized();
}

// https://url.spec.whatwg.org/#concept-url-origin, as
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string UrlRecord::origin() const {
  // "blob":
  if (scheme == "blob") {
    // 1. If url's blob URL entry is non-null, return its environment's origin.
    //    NOTE: there is no blob URL store here, so there is no entry.
    // 2. Let pathURL be the result of parsing the result of URL path serializing url.
    Result<UrlRecord, UrlFailure> path_url = parse(serialize_path());
    // 3. If pathURL is failure, then return a new opaque origin.
    if (path_url.has_error()) return "null";
    // 4. If pathURL's scheme is "http", "https", or "file", then return
    //    pathURL's origin. ("file" gives an opaque origin as well.)
    if (path_url->scheme == "http" || path_url->scheme == "https") return path_url->origin();
    // 5. Return a new opaque origin.
    return "null";
  }
  // "ftp", "http", "https", "ws", "wss": the tuple origin (url's scheme,
  // url's host, url's port, null), serialised as scheme "://" host [":" port].
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    std::string output = scheme + "://" + host.value_or("");
    if (port) output += ":" + std::to_string(*port);
    return output;
  }
  // "file": unfortunate as it is, this is left as an exercise to the reader.
  // When in doubt, return a new opaque origin. Otherwise: a new opaque origin.
  return "null";
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string UrlRecord::protocol() const { return scheme + ":"; }

// https://url.spec.whatwg.org/#dom-url-host
std::string UrlRecord::host_text() const {
  // 1-2. If url's host is null, then return the empty string.
  if (!host) return "";
  // 3. If url's port is null, return url's host, serialized.
  if (!port) return *host;
  // 4. Return url's host, serialized, followed by ":" and url's port, serialized.
  return *host + ":" + std::to_string(*port);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string UrlRecord::hostname() const { return host.value_or(""); }

// https://url.spec.whatwg.org/#dom-url-port
std::string UrlRecord::port_text() const { return port ? std::to_string(*port) : ""; }

// https://url.spec.whatwg.org/#dom-url-search
std::string UrlRecord::search() const {
  // 1. If this's URL's query is either null or the empty string, then return the empty string.
  if (!query || query->empty()) return "";
  // 2. Return U+003F (?), followed by this's URL's query.
  return "?" + *query;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string UrlRecord::hash() const {
  // 1. If this's URL's fragment is either null or the empty string, then return the empty string.
  if (!fragment || fragment->empty()) return "";
  // 2. Return U+0023 (#), followed by this's URL's fragment.
  return "#" + *fragment;
}

}  // namespace corvelle::url
