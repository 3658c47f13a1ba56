// The regular expressions of the URL Pattern Standard: ECMAScript RegExp
// source compiled with the "v" flag (and "i" for ignoreCase), matched by ICU's
// regex engine.
//
// The ECMAScript source is parsed here by the ECMAScript grammar (with the
// "v" flag's class syntax and early errors) and written out in ICU syntax:
// every character class becomes an explicit code point set (so "\d", "\w",
// "\s", "." and "\b" keep their ECMAScript meaning, and ignoreCase uses
// ECMAScript's simple case folding), "^" and "$" become "\A" and "\z", and
// named groups become numbered ones.
//
// What ICU cannot do the ECMAScript way is rejected when the expression is
// compiled, as the standard's "compile a component" failure:
//  - lookbehind of unbounded length, and capturing groups or backreferences
//    inside any lookbehind (ECMAScript matches lookbehind right to left);
//  - a backreference to a group that may not have taken part in the match
//    (ECMAScript matches it as empty, ICU fails);
//  - a capturing group inside a repetition that an iteration can skip
//    (ECMAScript resets it to undefined in each iteration, ICU keeps the value
//    of an earlier one);
//  - a repetition of more than one iteration whose body can match the empty
//    string and holds a capturing group, and a greedy repetition whose body
//    can match the empty string ahead of a longer match (ECMAScript refuses an
//    empty iteration, ICU takes it);
//  - an unbounded lazy repetition whose body can match the empty string
//    (ICU's matcher does not terminate on it when what follows fails);
//  - repetition counts above 16777215 as the lower bound (an upper bound above
//    it is treated as unbounded, which is exact for shorter inputs);
//  - duplicate named groups and pattern modifiers "(?ims-ims:...)" (newer
//    ECMAScript editions).
// One difference stays: a case-insensitive backreference compares with ICU's
// full case folding, so "ß" matches "ss"; canonicalised URL components are
// ASCII, where both foldings agree.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/url_pattern_error.h"
#include "support/url_pattern_parser.h"

namespace corvelle::url_pattern {

// The captures of one match: [0] the whole match, [n] the n-th capturing
// group; nullopt for a group that did not take part (undefined).
using RegExpCaptures = std::vector<std::optional<std::string>>;

class EcmaRegExp {
 public:
  // RegExpCreate(source, "v") or (source, "vi"): fails for an invalid
  // ECMAScript expression and for one that ICU cannot match the same way.
  [[nodiscard]] static PatternResult<EcmaRegExp> create(std::string_view source, IgnoreCase ignore_case);

  // RegExpBuiltinExec with lastIndex 0 on a non-global expression: the first
  // match at or after the start of `input`, or nullopt. An error when the
  // engine gives up (its backtracking stack is full).
  [[nodiscard]] PatternResult<std::optional<RegExpCaptures>> exec(std::string_view input) const;

  // The number of capturing groups of the ECMAScript source.
  [[nodiscard]] std::size_t group_count() const;
  // The expression as given to ICU.
  [[nodiscard]] const std::string& engine_pattern() const;

 private:
  struct Compiled;
  explicit EcmaRegExp(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The ICU form of an ECMAScript "v" expression, or why there is none
// (exposed for tests).
[[nodiscard]] PatternResult<std::string> translate_regexp_for_icu(std::string_view source, IgnoreCase ignore_case);

}  // namespace corvelle::url_pattern
