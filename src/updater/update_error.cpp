/*
 * Turns UpdateError values into the message shown for each kind, and builds UpdateErrors from
 * errno codes and from signature verification errors. Fixed kinds return constant text, a few
 * place error.detail inside a sentence, and the rest return the detail unchanged.
 */
#include "updater/update_error.h"

#include <cstring>

namespace corvelle::updater {

std::string updater_error_text(const UpdateError& error) {
  // No default label is used, so each kind is handled by its own case; the return after the switch
  // covers values outside the enumerators.
  switch (error.kind) {
    case UpdateErrorKind::no_endpoints:
      return std::string(NO_ENDPOINTS_TEXT);
    case UpdateErrorKind::no_usable_manifest:
      return std::string(NO_USABLE_MANIFEST_TEXT);
    case UpdateErrorKind::unsupported_arch:
      return "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
             "`aarch64`.";
    case UpdateErrorKind::unsupported_os:
      return "Unsupported OS, expected one of `linux`, `darwin` or `windows`.";
    case UpdateErrorKind::no_extract_folder:
      return std::string(NO_EXTRACT_FOLDER_TEXT);
    case UpdateErrorKind::platform_key_missing:
      // With detail "linux-x86_64" this gives "the platform `linux-x86_64` was not found in the
      // response `platforms` object".
      return "the platform `" + error.detail + "` was not found in the response `platforms` object";
    case UpdateErrorKind::all_platform_keys_missing:
      return "None of the fallback platforms `" + error.detail +
             "` were found in the response `platforms` object";
    case UpdateErrorKind::network:
      // The network detail is returned inside backticks.
      return "`" + error.detail + "`";
    case UpdateErrorKind::no_installer_in_archive:
      return std::string(NO_INSTALLER_IN_ARCHIVE_TEXT);
    case UpdateErrorKind::invalid_installer_format:
      return std::string(INVALID_INSTALLER_FORMAT_TEXT);
    case UpdateErrorKind::insecure_endpoint:
      return std::string(INSECURE_ENDPOINT_TEXT);
    case UpdateErrorKind::temp_dir_not_on_same_mount:
      return "temp directory is not on the same mount point as the AppImage";
    case UpdateErrorKind::temp_dir_creation:
      return "failed to create temporary directory";
    case UpdateErrorKind::authentication:
      return "Authentication failed or was cancelled";
    case UpdateErrorKind::deb_install:
      return "Failed to install .deb package";
    case UpdateErrorKind::package_install:
      return "Failed to install package";
    case UpdateErrorKind::header_value:
      return "failed to parse header value";
    case UpdateErrorKind::header_name:
      return "invalid HTTP header name";
    case UpdateErrorKind::date_format:
      return "Failed to format date";
    case UpdateErrorKind::io:
    case UpdateErrorKind::manifest:
    case UpdateErrorKind::url:
    case UpdateErrorKind::http_client:
    case UpdateErrorKind::signature:
    case UpdateErrorKind::base64:
    case UpdateErrorKind::signature_text:
    case UpdateErrorKind::archive:
    case UpdateErrorKind::version_text:
      // These kinds carry their whole message in detail.
      return error.detail;
  }
  return error.detail;
}

UpdateError io_error_from_errno(int code) {
  // ENOENT, which is 2 on Linux, gives "No such file or directory (os error 2)"; the text depends
  // on the C library.
  return update_error(UpdateErrorKind::io,
                      std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

UpdateError from_verify_error(const minisign::VerifyError& error) {
  // Each minisign kind maps to the UpdateErrorKind of the same name, and the verifier's text
  // becomes the detail.
  switch (error.kind) {
    case minisign::VerifyErrorKind::base64:
      return update_error(UpdateErrorKind::base64, error.text);
    case minisign::VerifyErrorKind::signature_text:
      return update_error(UpdateErrorKind::signature_text, error.text);
    case minisign::VerifyErrorKind::signature:
      return update_error(UpdateErrorKind::signature, error.text);
  }
  // A value outside the minisign enumerators is reported as a signature error.
  return update_error(UpdateErrorKind::signature, error.text);
}

}  // namespace corvelle::updater
