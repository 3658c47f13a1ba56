#include "navigation/url_policy.h"

#include "framework/fatal.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::navigation {

namespace {

bool scheme_is_one_of(std::string_view scheme, std::initializer_list<std::string_view> schemes) {
  for (std::string_view candidate : schemes) {
    if (scheme == candidate) return true;
  }
  return false;
}

}  // namespace

bool is_app_host(const ParsedUrl& url) {
  if (!url.host) return false;
  const std::string_view host = *url.host;
  if (host.size() == APP_HOST.size()) return host == APP_HOST;
  if (host.size() > APP_HOST.size()) {
    // The last APP_HOST.size() + 1 bytes must be "." followed by APP_HOST.
    const std::string_view tail = host.substr(host.size() - APP_HOST.size() - 1);
    return tail.front() == '.' && tail.substr(1) == APP_HOST;
  }
  return false;
}

bool is_in_app_path(std::string_view path) {
  for (std::string_view prefix : APP_PATH_PREFIXES) {
    if (path == prefix) return true;
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
      return true;
  }
  return false;
}

UrlVerdict classify_url(const ParsedUrl& url) {
  const std::string_view scheme = url.scheme;
  if (scheme_is_one_of(scheme, {"http", "https"})) {
    return is_app_host(url) ? UrlVerdict::allow : UrlVerdict::external;
  }
  if (scheme == "blob") {
    // A blob: URL names its creator's origin (blob:https://host/uuid): one
    // the application made is its own; any other is the outside page it is.
    auto creator = url::parse(url.serialize_path());
    const bool own = creator.ok() && scheme_is_one_of(creator.value().scheme, {"http", "https"}) &&
                     is_app_host(creator.value());
    return own ? UrlVerdict::allow : UrlVerdict::external;
  }
  if (scheme_is_one_of(scheme, {"about", "data", "javascript"})) return UrlVerdict::allow;
  if (scheme_is_one_of(scheme, {"mailto", "tel", "sms"})) return UrlVerdict::external;
  return UrlVerdict::refuse;
}

void open_externally(platform::Platform& platform, const ParsedUrl& url) {
  if (!scheme_is_one_of(url.scheme, {"http", "https", "mailto", "tel", "sms"})) return;
  std::string text = url.serialize();
  trace("open externally: {}", text);
  // The launcher starts the handler detached; whether one started is not
  // reported, and the URL never falls back to the web view.
  (void)platform.open_url_with_default_handler(text);
}

ParsedUrl init_origin() {
  auto parsed = url::parse(ORIGIN);
  if (parsed.has_error()) {
    fatal_error(format_text("ORIGIN is a valid URL: {}", parsed.error().reason));
  }
  return std::move(parsed).value();
}

std::string start_url_text() { return format_text("{}{}", ORIGIN, START_PATH); }

std::string_view verdict_name(UrlVerdict verdict) {
  switch (verdict) {
    case UrlVerdict::allow:
      return "allow";
    case UrlVerdict::external:
      return "external";
    case UrlVerdict::refuse:
      return "refuse";
  }
  return "refuse";
}

}  // namespace corvelle::navigation
