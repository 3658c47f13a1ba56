// The update manifest: reading the endpoint's JSON document, the platform
// entries and their keys, and the endpoint URL templating.
//
// The manifest is a JSON object (keys case-sensitive, unknown keys skipped):
//   "version" (alias "name")  text, required: the offered version; every
//                             leading "v" is removed, the rest is SemVer
//   "notes"                   text or null
//   "pub_date"                text or null: an RFC 3339 date-time
//   "platforms"               object or null: platform key -> entry
//   "url"                     text or null: absolute URL (needed without "platforms")
//   "signature"               text or null (needed without "platforms")
// or a JSON array of exactly these six values in this order. A field given
// twice (either name of "version" counts) is an error. An entry is an object
// with "url" (absolute URL) and "signature" (text), both required and neither
// given twice, or an array of those two.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/rfc3339.h"
#include "support/semver.h"
#include "support/url.h"
#include "updater/bundle_kind.h"
#include "updater/update_error.h"

namespace corvelle::updater {

// The processor and operating-system names of this build.
inline constexpr std::string_view UPDATER_ARCH = "x86_64";
inline constexpr std::string_view UPDATER_TARGET = "windows";

enum class ManifestField { version, notes, pub_date, platforms, url, signature };

// The field a manifest key names ("name" and "version" both name version), or
// none for a key that is skipped.
[[nodiscard]] std::optional<ManifestField> manifest_field_index(std::string_view key);
// The field's name in error texts.
[[nodiscard]] std::string_view manifest_field_name(ManifestField field);

struct PlatformEntry {
  url::UrlRecord url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<url::UrlRecord> url;
  std::optional<std::string> signature;
};

// Member names given more than once, by the JSON Pointer of the object that
// holds them ("" for the top-level object).
using DuplicateMembers = json::DuplicateMembers;

// A JSON document as read from a response body: the value (for a name given
// twice in an object, the last value) and the names given twice.
struct ManifestDocument {
  json::Value value;
  DuplicateMembers duplicates;
};

// Reads `text` as one JSON value (white space may surround it, nothing else
// may follow). Strict JSON otherwise (support/json.h), except that a member
// name given twice is recorded instead of refused: the manifest's rules decide
// which repetitions are errors.
[[nodiscard]] Result<ManifestDocument, std::string> parse_manifest_document(std::string_view text);

// Reads the manifest from the document; errors are the manifest-rules texts.
[[nodiscard]] Result<UpdateManifest, std::string> read_update_manifest(
    const json::Value& value, const DuplicateMembers& duplicates = {});

// The version field's value: a JSON text, leading "v"s removed, SemVer.
[[nodiscard]] Result<semver::Version, std::string> read_manifest_version(const json::Value& value);

// The "platforms" object; `pointer` is its JSON Pointer (for duplicates).
[[nodiscard]] Result<std::map<std::string, PlatformEntry>, std::string> read_platform_map(
    const json::Value& value, const DuplicateMembers& duplicates = {},
    std::string_view pointer = "/platforms");

// The installer suffix of a platform key.
enum class InstallerKind { appimage, deb, rpm, app, msi, nsis };
[[nodiscard]] std::string_view installer_kind_name(InstallerKind kind);
[[nodiscard]] std::optional<InstallerKind> installer_kind_for(std::optional<BundleKind> bundle);

// The keys of "platforms" tried for this program without a configured
// target: "{target}-{arch}-{installer}" (when there is an installer kind),
// then "{target}-{arch}".
[[nodiscard]] std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                                     std::optional<InstallerKind> installer);

[[nodiscard]] Result<url::UrlRecord, UpdateError> manifest_download_url(
    const UpdateManifest& manifest, std::string_view key);
[[nodiscard]] Result<std::string, UpdateError> manifest_signature(const UpdateManifest& manifest,
                                                                  std::string_view key);

// The download URL and the signature: the top-level ones without
// "platforms"; with a configured target that key alone; otherwise the first
// of platform_keys() that has both.
[[nodiscard]] Result<std::pair<url::UrlRecord, std::string>, UpdateError> select_platform_entry(
    const UpdateManifest& manifest, const std::optional<std::string>& configured_target,
    std::string_view arch, std::optional<InstallerKind> installer);

// The endpoint's URL text with the placeholders replaced, in this order:
// "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
// "%7B%7Bbundle_type%7D%7D", then "{{current_version}}", "{{target}}",
// "{{arch}}", "{{bundle_type}}". The version is percent-encoded with
// VERSION_ENCODE_SET.
[[nodiscard]] std::string template_endpoint(const url::UrlRecord& endpoint,
                                            const semver::Version& current_version,
                                            std::string_view target, std::string_view arch,
                                            std::string_view installer_name);

}  // namespace corvelle::updater
