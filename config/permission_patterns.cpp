// Compiles the permission table's patterns once, when the context is built:
// window and web-view globs with the glob matcher, remote contexts' URL
// patterns with the URL Pattern matcher.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "config/built_in_context.h"
#include "support/glob.h"
#include "support/url_pattern.h"

namespace corvelle {
namespace {

Result<void, std::string> compile_label_glob(LabelGlob& glob) {
  auto compiled = compile_glob(glob.source);
  if (compiled.has_error()) {
    return make_error("glob '" + glob.source + "' does not compile: " + compiled.error());
  }
  auto pattern = std::make_shared<const glob::Pattern>(std::move(compiled).value());
  glob.matcher = [pattern](std::string_view label) { return pattern->matches(label); };
  return Ok{};
}

// Compiled URL patterns by source. The grants name the same few patterns for
// every command; each is compiled once and its matcher shared by the rules.
using PatternCache = std::map<std::string, std::shared_ptr<const url_pattern::UrlPattern>, std::less<>>;

Result<void, std::string> compile_url_pattern_matcher(UrlPatternMatcher& pattern, PatternCache& cache) {
  auto found = cache.find(pattern.source);
  if (found == cache.end()) {
    auto compiled = url_pattern::parse_url_pattern(pattern.source);
    if (compiled.has_error()) {
      return make_error("URL pattern '" + pattern.source +
                        "' does not compile: " + compiled.error().message);
    }
    found = cache
                .emplace(pattern.source,
                         std::make_shared<const url_pattern::UrlPattern>(std::move(compiled).value()))
                .first;
  }
  // A URL the pattern cannot be tested against is not matched.
  pattern.matcher = [shared = found->second](const url::UrlRecord& url) {
    auto matched = shared->test(url);
    return matched.ok() && matched.value();
  };
  return Ok{};
}

Result<void, std::string> compile_rule(AccessRule& rule, PatternCache& cache) {
  for (LabelGlob& glob : rule.windows) {
    if (auto done = compile_label_glob(glob); done.has_error()) return done;
  }
  for (LabelGlob& glob : rule.webviews) {
    if (auto done = compile_label_glob(glob); done.has_error()) return done;
  }
  if (rule.context.kind == RuleContextKind::remote) {
    if (!rule.context.url_pattern)
      return make_error(std::string("remote rule without a URL pattern"));
    if (auto done = compile_url_pattern_matcher(*rule.context.url_pattern, cache); done.has_error()) {
      return done;
    }
  }
  return Ok{};
}

}  // namespace

Result<void, std::string> compile_url_pattern_matcher(UrlPatternMatcher& pattern) {
  PatternCache cache;
  return compile_url_pattern_matcher(pattern, cache);
}

Result<void, std::string> compile_permission_patterns(PermissionTable& table) {
  PatternCache cache;
  for (auto* commands : {&table.allowed_commands, &table.denied_commands}) {
    for (auto& [command, rules] : *commands) {
      for (AccessRule& rule : rules) {
        if (auto done = compile_rule(rule, cache); done.has_error()) {
          return make_error(command + ": " + done.error());
        }
      }
    }
  }
  return Ok{};
}

}  // namespace corvelle
