// The error kinds of the whole update path (endpoint query, manifest, download,
// signature verification, installer start) and their display texts.
//
// An UpdateError is one owned value: its kind and, where the text depends on
// it, the wrapped detail (an operating-system message, the JSON reader's text,
// the HTTPS client's text, ...). updater_error_text() gives the text that the
// failure trace line and the failure dialog show.
#pragma once

#include <string>
#include <string_view>

#include "support/minisign.h"

namespace corvelle::updater {

enum class UpdateErrorKind {
  no_endpoints,               // "Updater does not have any endpoints set."
  io,                         // the operating-system error's text
  manifest,                   // the JSON reader's text (a manifest that breaks the rules)
  no_usable_manifest,         // "Could not fetch a valid release JSON from the remote"
  unsupported_arch,           // not raised on x86_64
  unsupported_os,             // not raised on Windows
  no_extract_folder,          // "Failed to determine updater package extract path."
  url,                        // the URL parser's text
  http_client,                // the HTTPS client's text
  platform_key_missing,       // detail: the platform key
  all_platform_keys_missing,  // detail: the list of tried keys, already quoted
  network,                    // detail: the message, shown between backticks
  signature,                  // one of the minisign verification texts
  base64,                     // the base64 decoder's texts
  signature_text,             // a decoded key or signature file that is not UTF-8 text
  archive,                    // the ZIP reader's texts
  no_installer_in_archive,    // "binary for the current target not found in the archive"
  invalid_installer_format,   // "invalid updater binary format"
  insecure_endpoint,          // the start-up rule
  version_text,               // the SemVer parser's text
  // Kinds of other platforms and page commands, never raised here; kept so
  // that every kind of the update path has its text.
  temp_dir_not_on_same_mount,
  temp_dir_creation,
  authentication,
  deb_install,
  package_install,
  header_value,
  header_name,
  date_format,
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::io;
  // The wrapped error's own text, for the kinds whose display text has one.
  std::string detail;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The display text of an error.
[[nodiscard]] std::string updater_error_text(const UpdateError& error);

[[nodiscard]] inline UpdateError update_error(UpdateErrorKind kind, std::string detail = {}) {
  return UpdateError{kind, std::move(detail)};
}

// An I/O error with the text of errno value `code`: "{message} (os error {code})".
[[nodiscard]] UpdateError io_error_from_errno(int code);

// The verifier's errors map one to one onto update errors.
[[nodiscard]] UpdateError from_verify_error(const minisign::VerifyError& error);

// Texts of the kinds with a fixed text.
inline constexpr std::string_view NO_ENDPOINTS_TEXT = "Updater does not have any endpoints set.";
inline constexpr std::string_view NO_USABLE_MANIFEST_TEXT =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view NO_EXTRACT_FOLDER_TEXT =
    "Failed to determine updater package extract path.";
inline constexpr std::string_view INSECURE_ENDPOINT_TEXT =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view NO_INSTALLER_IN_ARCHIVE_TEXT =
    "binary for the current target not found in the archive";
inline constexpr std::string_view INVALID_INSTALLER_FORMAT_TEXT = "invalid updater binary format";

}  // namespace corvelle::updater
