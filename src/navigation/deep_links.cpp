#include "navigation/deep_links.h"

#include "support/json.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::navigation {

std::optional<std::string> deep_link_target(const ParsedUrl& link) {
  // 1. Only the shell's own scheme, as the parser stores it.
  if (link.scheme != DEEP_LINK_SCHEME) return std::nullopt;

  // 2. Host (none counts as empty) followed by the path, every leading "/"
  // removed.
  std::string joined = link.host.value_or(std::string()) + link.serialize_path();
  const std::size_t first_kept = joined.find_first_not_of('/');
  joined.erase(0, first_kept == std::string::npos ? joined.size() : first_kept);

  // 3. The target on the application host, with the query and the fragment
  // whenever they are present (even empty).
  std::string target = format_text("{}/{}", ORIGIN, joined);
  if (link.query) target += "?" + *link.query;
  if (link.fragment) target += "#" + *link.fragment;

  // 4. It must be a URL of the application host ...
  auto parsed = url::parse(target);
  if (parsed.has_error() || !is_app_host(parsed.value())) return std::nullopt;
  // 5. ... and, read afresh, an https URL of exactly APP_HOST (not a
  // subdomain).
  auto again = url::parse(target);
  if (again.has_error() || again.value().scheme != "https" || again.value().host != APP_HOST) {
    return std::nullopt;
  }
  return target;
}

std::optional<std::vector<ParsedUrl>> read_deep_link_payload(std::string_view payload) {
  auto value = json::parse_strict(payload);
  if (value.has_error()) return std::nullopt;
  auto texts = json::read<std::vector<std::string>>(value.value());
  if (texts.has_error()) return std::nullopt;
  std::vector<ParsedUrl> urls;
  urls.reserve(texts.value().size());
  for (const std::string& text : texts.value()) {
    auto parsed = url::parse(text);
    if (parsed.has_error()) return std::nullopt;
    urls.push_back(std::move(parsed).value());
  }
  return urls;
}

}  // namespace corvelle::navigation
