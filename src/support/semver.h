// Semantic Versioning 2.0.0 (https://semver.org/spec/v2.0.0.html): strict
// parsing, the text form, SemVer precedence, and the total order the updater
// uses to decide whether an offered version is newer than the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvelle::semver {

// A version as SemVer 2.0.0 defines it. `pre_release` and `build` hold the
// dot-separated identifiers without their leading '-' or '+'; empty means the
// part is absent (SemVer has no empty pre-release or build part).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // "major.minor.patch", then "-" and the pre-release and "+" and the build
  // metadata when present. For a parsed version this is the input text.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// Parses the whole of `text` as a SemVer 2.0.0 version (the <valid semver>
// grammar of SemVer 2.0.0):
// - major.minor.patch are required, decimal, without leading zeros, and each
//   must fit in 64 bits;
// - pre-release and build identifiers are non-empty runs of ASCII letters,
//   digits and '-'; a pre-release identifier made of digits only has no
//   leading zero (build identifiers may have them);
// - nothing else: no leading "v" or "=", no white space, no trailing text.
// All-digit pre-release identifiers have no size limit: they are compared as
// numbers by length and then digit by digit, so they never overflow.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// SemVer precedence (section 11): major, minor and patch numerically; a
// version with a pre-release is lower than the same version without one;
// pre-release identifiers compared in turn (all-digit ones numerically and
// lower than the others, the others by their ASCII bytes), a longer list
// greater when the shared identifiers are equal. Build metadata is ignored,
// so 1.0.0+a and 1.0.0+b are equivalent.
[[nodiscard]] std::weak_ordering compare_precedence(const Version& a, const Version& b);

// The update order: precedence first, then (unlike SemVer precedence) the
// build metadata: none is lower than any; otherwise identifier by identifier,
// all-digit identifiers as numbers with leading zeros ignored (on a tie the one
// with more leading zeros is greater) and lower than the others, the others by
// their bytes; a longer list greater when the shared identifiers are equal.
// This is a total order: it returns equal only for equal versions.
// So 1.4.0-beta < 1.4.0 < 1.4.0+1 < 1.4.0+2.
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

// True when `a` comes after `b` in the update order (compare_versions): the
// test for whether an offered version `a` is newer than the running `b`.
// Equal versions and downgrades give false.
[[nodiscard]] inline bool version_greater(const Version& a, const Version& b) {
  return compare_versions(a, b) == std::strong_ordering::greater;
}

}  // namespace corvelle::semver
