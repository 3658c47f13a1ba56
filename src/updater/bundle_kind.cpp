/*
 * Maps between packaging kinds, their six-character tags, their names and the marker text compiled
 * into the program. bundle_kind reads the marker embedded here. find_bundle_kind_marker lets a
 * packaging tool locate the single marker in a program file before overwriting its tag, and
 * bundle_kind_marker_text builds the text to write there.
 */
#include "updater/bundle_kind.h"

#include <array>
#include <cstring>

// The 6-character tag the build marks the program with (see CMakeLists.txt).
#ifndef CORVELLE_BUNDLE_KIND_TAG
#define CORVELLE_BUNDLE_KIND_TAG "UNSET_"
#endif

namespace corvelle::updater {
namespace {

// The marker as it sits in the program file. It is read through a volatile
// object so that the compiler keeps the bytes and reads them at run time: the
// packaging step may have changed them after the build. `used` keeps the
// linker from dropping it.
[[gnu::used]] volatile const char BUNDLE_KIND_MARKER[BUNDLE_KIND_MARKER_SIZE + 1] =
    "CORVELLE_BUNDLE_KIND=" CORVELLE_BUNDLE_KIND_TAG;

// The literal holds 27 characters plus its terminating NUL, so a tag of any length other than six
// stops the build.
static_assert(sizeof("CORVELLE_BUNDLE_KIND=" CORVELLE_BUNDLE_KIND_TAG) ==
                  BUNDLE_KIND_MARKER_SIZE + 1,
              "the bundle kind tag must be 6 characters");

struct KindTag {
  std::string_view tag;
  BundleKind kind;
  std::string_view name;
};

// Each tag is padded with underscores to six characters; every lookup below walks this table in
// order.
constexpr std::array<KindTag, 5> KINDS = {{
    {"DEB___", BundleKind::deb, "deb"},
    {"RPM___", BundleKind::rpm, "rpm"},
    {"APPIMG", BundleKind::appimage, "appimage"},
    {"MSI___", BundleKind::msi, "msi"},
    {"NSIS__", BundleKind::nsis, "nsis"},
}};

constexpr std::size_t TAG_SIZE = BUNDLE_KIND_MARKER_SIZE - BUNDLE_KIND_MARKER_PREFIX.size();
static_assert(TAG_SIZE == 6);

bool is_known_tag(std::string_view tag) {
  // The unmarked tag counts as known, so the marker of a build that has not been packaged can
  // still be found and written.
  if (tag == BUNDLE_KIND_UNMARKED_TAG) return true;
  for (const KindTag& entry : KINDS) {
    if (entry.tag == tag) return true;
  }
  return false;
}

}  // namespace

std::optional<BundleKind> bundle_kind_from_marker(std::string_view marker) {
  if (marker.size() != BUNDLE_KIND_MARKER_SIZE || !marker.starts_with(BUNDLE_KIND_MARKER_PREFIX)) {
    return std::nullopt;
  }
  const std::string_view tag = marker.substr(BUNDLE_KIND_MARKER_PREFIX.size());
  for (const KindTag& entry : KINDS) {
    if (entry.tag == tag) return entry.kind;
  }
  return std::nullopt;
}

std::string bundle_kind_marker_text(std::optional<BundleKind> kind) {
  std::string text(BUNDLE_KIND_MARKER_PREFIX);
  std::string_view tag = BUNDLE_KIND_UNMARKED_TAG;
  if (kind) {
    for (const KindTag& entry : KINDS) {
      if (entry.kind == *kind) tag = entry.tag;
    }
  }
  text += tag;
  return text;
}

std::string_view bundle_kind_name(std::optional<BundleKind> kind) {
  if (kind) {
    for (const KindTag& entry : KINDS) {
      if (entry.kind == *kind) return entry.name;
    }
  }
  return "unknown";
}

std::optional<BundleKind> bundle_kind_from_name(std::string_view name) {
  for (const KindTag& entry : KINDS) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::optional<BundleKind> bundle_kind() {
  std::array<char, BUNDLE_KIND_MARKER_SIZE> copy{};
  // The bytes are copied with one volatile read each, because a string_view cannot refer to
  // volatile storage.
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = BUNDLE_KIND_MARKER[i];
  return bundle_kind_from_marker(std::string_view(copy.data(), copy.size()));
}

Result<std::size_t> find_bundle_kind_marker(std::span<const char> file) {
  const std::string_view bytes(file.data(), file.size());
  std::optional<std::size_t> found;
  std::size_t from = 0;
  for (;;) {
    // The search resumes one byte past each hit, so overlapping hits are also seen.
    const std::size_t at = bytes.find(BUNDLE_KIND_MARKER_PREFIX, from);
    if (at == std::string_view::npos) break;
    from = at + 1;
    // A hit too close to the end cannot hold a full tag and is skipped. A hit with an unknown tag
    // is skipped too, so only the prefix followed by a known tag counts.
    if (bytes.size() - at < BUNDLE_KIND_MARKER_SIZE) continue;
    if (!is_known_tag(bytes.substr(at + BUNDLE_KIND_MARKER_PREFIX.size(), TAG_SIZE))) continue;
    // Two complete markers would leave the place to write ambiguous, so the search fails rather
    // than picking one.
    if (found) return make_error(std::string("the file holds more than one bundle kind marker"));
    found = at;
  }
  if (!found) return make_error(std::string("the file holds no bundle kind marker"));
  return *found;
}

}  // namespace corvelle::updater
