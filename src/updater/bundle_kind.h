// The packaging kind the program file is marked with.
//
// The program carries a marker: a 27-character text, BUNDLE_KIND_MARKER_PREFIX
// followed by a 6-character tag, that a packaging step overwrites in the
// program file with one of five fixed values (the tool mark-bundle-kind does
// it; the CMake build compiles the marker with the tag of
// CORVELLE_BUNDLE_KIND, "nsis" by default). Any other content, the unmarked
// tag included, means none.
//
// The whole marker text appears in a program file exactly once, in the
// marker itself: everything else here keeps the prefix and the tags apart and
// joins them at run time, so that the packaging step finds one place to write.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvelle::updater {

enum class BundleKind { deb, rpm, appimage, msi, nsis };

inline constexpr std::size_t BUNDLE_KIND_MARKER_SIZE = 27;
inline constexpr std::string_view BUNDLE_KIND_MARKER_PREFIX = "CORVELLE_BUNDLE_KIND=";
// The tag of an unmarked program.
inline constexpr std::string_view BUNDLE_KIND_UNMARKED_TAG = "UNSET_";

// The kind a marker text stands for; none for any other text.
[[nodiscard]] std::optional<BundleKind> bundle_kind_from_marker(std::string_view marker);

// The marker text of a kind (none: the unmarked text).
[[nodiscard]] std::string bundle_kind_marker_text(std::optional<BundleKind> kind);

// The kind's name: "deb", "rpm", "appimage", "msi", "nsis"; none: "unknown".
[[nodiscard]] std::string_view bundle_kind_name(std::optional<BundleKind> kind);
// The reverse of bundle_kind_name for the five kinds.
[[nodiscard]] std::optional<BundleKind> bundle_kind_from_name(std::string_view name);

// The kind this program file is marked with, read from its marker.
[[nodiscard]] std::optional<BundleKind> bundle_kind();

// Where the marker sits in the bytes of a program file: the offset of the one
// place that holds the prefix followed by the unmarked tag or one of the five
// kinds' tags. An error when there is none or more than one.
[[nodiscard]] Result<std::size_t> find_bundle_kind_marker(std::span<const char> file);

}  // namespace corvelle::updater
