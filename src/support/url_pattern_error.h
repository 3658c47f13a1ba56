// The one error of the URL Pattern Standard: every failure it describes is a
// JavaScript TypeError. Here it is a value with a text saying what was wrong.
#pragma once

#include <string>

#include "support/result.h"

namespace corvelle::url_pattern {

struct UrlPatternError {
  std::string message;
};

template <class T>
using PatternResult = Result<T, UrlPatternError>;

inline Err<UrlPatternError> pattern_error(std::string message) {
  return make_error(UrlPatternError{std::move(message)});
}

}  // namespace corvelle::url_pattern
