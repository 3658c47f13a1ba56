// Compiling a remote rule's URL pattern needs the URL Pattern matcher of
// src/support, which this build does not have yet: until it does, compiling
// fails, and with it the context build, rather than leaving a rule that
// silently matches nothing.
#include "framework/built_in_context.h"

namespace corvelle {

Result<void, std::string> compile_url_pattern_matcher(UrlPatternMatcher& pattern) {
  return make_error("URL pattern '" + pattern.source +
                    "' cannot be compiled: no URL Pattern matcher in this build");
}

}  // namespace corvelle
