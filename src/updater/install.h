// Starting a verified installer: the payload is written to a new folder in
// the system temporary folder (a ZIP payload extracted there), the shell's
// clean-up runs, and the installer is started through the open verb with the
// install mode's arguments; then the process ends with exit code 0.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system.h"
#include "support/minisign.h"
#include "support/result.h"
#include "updater/installer_payload.h"
#include "updater/temp_files.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace corvelle::updater {

// The installer to start.
struct WindowsInstaller {
  WindowsInstallerKind kind = WindowsInstallerKind::nsis;
  std::filesystem::path path;
  std::string quoted_path;  // msi: the path in double quotes
  // An installer written from the downloaded bytes: deleted when the record
  // goes (a failed start). None for a file taken from an archive.
  std::optional<TempFileRecord> temp_file;
};

// The open-verb request that starts the installer: the installer itself
// (nsis) or msiexec (msi), the parameter text of the install mode's
// arguments, SW_SHOW.
[[nodiscard]] platform::ShellExecuteRequest installer_launch_request(const AvailableUpdate& update,
                                                                     const WindowsInstaller& installer);

// Writes the verified payload out and picks the installer (steps 1 to 4 of
// the install): by its first bytes a ZIP archive (extracted, the first
// top-level "exe" or "msi" file), a Windows executable (nsis) or a Windows
// Installer package (msi); anything else is "invalid updater binary format".
[[nodiscard]] Result<WindowsInstaller, UpdateError> write_installer(
    const AvailableUpdate& update, const minisign::VerifiedUpdate& bytes);

// write_installer, the before-exit callback, the start. Does not return when
// the installer has started: the process ends with exit code 0. Otherwise
// the error (a failed start deletes the written installer file; its folder
// stays).
[[nodiscard]] Result<void, UpdateError> install_update(const AvailableUpdate& update,
                                                       minisign::VerifiedUpdate bytes);

}  // namespace corvelle::updater
